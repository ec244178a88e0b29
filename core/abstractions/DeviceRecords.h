/*
 * Plain value records that carry data between the device interfaces and their callers: a listed
 * device, the facts a session reads from authenticator information, and the request and result of
 * making a credential and of getting assertions. Each record compares member by member through a
 * defaulted equality, and CborInfo's member initializers give the values a caller starts from
 * before a device reports its own.
 */
#pragma once

#include <cstdint>
#include <string>

#include "abstractions/Bytes.h"

namespace tavix {

// One device as libfido2 lists it.
struct DeviceEntry {
    std::string Path;
    std::string ProductName;
    std::string Manufacturer;
    std::int16_t VendorId = 0;
    std::int16_t ProductId = 0;

    bool operator==(const DeviceEntry&) const = default;
};

// What a session reads from the key's authenticator information.
struct CborInfo {
    std::int32_t MaxPinLength = 63;
    std::int32_t MinPinLength = 4;
    std::int64_t RkRemaining = -1;
    std::string CtapVersion = "CTAP2";
    std::uint64_t UvModality = 0;
    bool OptionBioEnroll = false;
    bool OptionUv = false;

    // Fingerprint, voiceprint, faceprint, eyeprint and handprint methods.
    static constexpr std::uint64_t BiometricModalityMask = 0x15A;

    // Example: UvModality 0x2 gives 0x2 & 0x15A = 0x2, so true; 0x400 gives 0, so false.
    bool HasBiometricModality() const { return (UvModality & BiometricModalityMask) != 0; }
    // Either bioEnroll or uv option suffices on its own, so a key reporting no biometric modality
    // bits still counts as biometric when one of those options is set.
    bool IndicatesBiometrics() const { return OptionBioEnroll || OptionUv || HasBiometricModality(); }

    // Yields the member initializers: PIN length 4 to 63, RkRemaining -1, version "CTAP2", no
    // modality bits and both options false.
    static CborInfo Default() { return CborInfo{}; }

    bool operator==(const CborInfo&) const = default;
};

struct MakeCredentialRequest {
    std::string RpId;
    std::string RpName;
    Bytes UserId;
    std::string UserName;
    Bytes ClientDataHash;
    bool ResidentKey = false;
    bool HmacSecret = false;
    std::int32_t CredProtect = 0;
    std::int32_t TimeoutMs = 0;

    bool operator==(const MakeCredentialRequest&) const = default;
};

struct MakeCredentialResult {
    Bytes CredentialId;
    Bytes PublicKeyXy;
    Bytes AuthDataRaw;

    bool operator==(const MakeCredentialResult&) const = default;
};

struct AssertionRequest {
    std::string RpId;
    Bytes ClientDataHash;
    bool UserPresence = false;
    std::int32_t TimeoutMs = 0;

    bool operator==(const AssertionRequest&) const = default;
};

struct AssertionResult {
    Bytes CredentialId;
    Bytes UserId;
    Bytes SignatureDer;
    Bytes AuthDataRaw;

    bool operator==(const AssertionResult&) const = default;
};

}  // namespace tavix
