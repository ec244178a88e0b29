#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavix {

struct FidoDeviceInfo;

// The documents of the C interface. Members are declared in the order their
// keys are written; an absent member is written as null, never left out.

// Result of the PIN, touch and reset functions.
struct BridgeResult {
    bool Ok = false;
    std::string ErrorCode;
    std::string UserMessage;
    std::optional<std::string> TechnicalDetail;
    std::optional<std::int32_t> Retries;
    std::optional<std::string> TavixError;
    bool MarkerRewritten = false;
    std::optional<std::int32_t> RetryHandle;

    bool operator==(const BridgeResult&) const = default;
};

// One listed key.
struct DeviceRowDto {
    std::string Path;
    std::string DisplayName;
    std::string ProductName;
    std::string Manufacturer;
    std::int16_t VendorId = 0;
    std::int16_t ProductId = 0;
    bool IsFido2 = false;
    bool SupportsCredman = false;
    bool SupportsPin = false;
    bool SupportsBiometrics = false;
    bool HasPin = false;
    std::int32_t MaxPinLength = 0;
    std::int32_t MinPinLength = 0;
    bool TavixPending = false;

    static DeviceRowDto From(const FidoDeviceInfo& info);

    bool operator==(const DeviceRowDto&) const = default;
};

// Result of the key check: the check's name.
struct TavixCheckDto {
    std::string Status;

    bool operator==(const TavixCheckDto&) const = default;
};

struct RescueCandidateDto {
    std::string Path;
    std::string ProductName;
    std::int16_t VendorId = 0;
    std::int16_t ProductId = 0;

    bool operator==(const RescueCandidateDto&) const = default;
};

// Result of the two rescue steps.
struct RescueOutcomeDto {
    bool Ok = false;
    std::optional<std::string> State;
    std::optional<std::string> RequestCode;
    std::optional<std::string> Error;
    bool CardModified = false;
    std::optional<std::string> Detail;

    bool operator==(const RescueOutcomeDto&) const = default;
};

// Writes the documents in their fixed text form: compact, keys in member
// order, absent members as null, USB ids as signed 16-bit numbers, strings in
// 7-bit ASCII (see JsonWriter).
class BridgeJsonContext {
public:
    // The one context of the process.
    static const BridgeJsonContext& Default();

    std::string Serialize(const BridgeResult& document) const;
    std::string Serialize(const std::vector<DeviceRowDto>& rows) const;
    std::string Serialize(const TavixCheckDto& document) const;
    std::string Serialize(const std::vector<RescueCandidateDto>& candidates) const;
    std::string Serialize(const RescueOutcomeDto& document) const;
};

}  // namespace tavix
