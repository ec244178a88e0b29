#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "abstractions/Bytes.h"
#include "abstractions/DeviceRecords.h"
#include "abstractions/IFidoDevice.h"
#include "services/TavixResetError.h"

namespace tavix {

// Receives dotted progress keys ("Tavix.Progress.ReadKey") while an operation
// waits for the user.
using ProgressReporter = std::function<void(const std::string&)>;

// What one read of a key found.
struct TavixCardStatus {
    // A paired with a valid marker, else the first A read; absent without A.
    std::optional<Bytes> CredentialIdA;
    // User id of the M paired with A, else of the first M read; absent without M.
    std::optional<Bytes> Marker;
    std::int32_t CountA = 0;
    std::int32_t CountM = 0;
    // Absent unless the key holds both A and M.
    std::optional<bool> MarkerValid;
    // A read had to be repeated with user presence.
    bool NeededTouch = false;

    bool HasA() const noexcept { return CredentialIdA.has_value(); }
    bool HasM() const noexcept { return Marker.has_value(); }
    bool IsBlank() const noexcept { return !HasA() && !HasM(); }

    bool operator==(const TavixCardStatus&) const = default;
};

// "TavixCardStatus { CredentialIdA = 0A0B, Marker = null, ... }"
std::string ToString(const TavixCardStatus& status);

// The key refuses to be read without a touch and touch was not allowed.
class TavixTouchRequiredException : public std::runtime_error {
public:
    TavixTouchRequiredException() : std::runtime_error("這張卡不支援免觸碰讀取。") {}
};

struct TavixErrorDetail {
    // The text alone for rc 0; else the text, " — " and the status name of
    // the code (after the reset-presence time-out normalisation).
    static std::string Format(const std::string& text, std::int32_t rc);
};

// Reads and writes the maker's two resident credentials over one open
// session: the factory credential A (FactoryRpId) and the marker credential M
// (MarkerRpId), whose user id is the 64-byte marker over A's public key.
// Failures are TavixResetException or TavixTouchRequiredException. Logs
// nothing.
class TavixCard {
public:
    static constexpr std::int32_t SilentReadTimeoutMs = 5000;
    static constexpr std::int32_t TouchReadTimeoutMs = 30000;
    static constexpr std::int32_t WriteTimeoutMs = 30000;

    // The relying parties come from the settings at construction.
    explicit TavixCard(IFidoDeviceSession& session, ProgressReporter progress = nullptr);

    // Reads M, then A, and pairs them under TavixMarker::Verify.
    TavixCardStatus Inspect(const std::vector<Bytes>& trustedKeys, bool allowTouch, std::stop_token token = {});

    // One read of every credential of a relying party: a silent assertion,
    // repeated with user presence when the key refuses it (and touch is
    // allowed). Absent when the key holds none. neededTouch is only ever set.
    std::optional<std::vector<AssertionResult>> Probe(const std::string& rpId, const std::string& progressKey,
                                                      bool allowTouch, bool& neededTouch, Bytes& clientDataHash,
                                                      std::stop_token token = {});

    // A's public key (X || Y), agreed on by two reads.
    Bytes RecoverPublicKeyA(bool allowTouch, std::stop_token token = {});

    // Writes A and a marker signed with the reset signing key on a blank key;
    // returns A's credential id.
    Bytes Provision(EVP_PKEY* resetSigningKey, std::stop_token token = {});
    MakeCredentialResult CreateKey(std::stop_token token = {});
    // Writes M, checks it, reads the key back and checks the pair.
    void WriteMarker(const Bytes& credentialIdA, const Bytes& marker, const std::vector<Bytes>& trustedKeys,
                     std::stop_token token = {});
    // One credential write. A cancelled token starts none; a write the key
    // completed is returned even when the token was cancelled meanwhile.
    MakeCredentialResult Make(const MakeCredentialRequest& request, std::stop_token token = {});
    // Whether a write was sent to the key through this card.
    bool WriteIssued() const noexcept { return writeIssued_; }

    // The checks of a credential just written (RewriteFailed on failure).
    static void CheckCreated(const MakeCredentialResult& created, const std::string& rpId, bool expectHmacSecret);
    static TavixResetException Fail(const std::string& message);
    static Bytes PublicKeyUncompressed(const EVP_PKEY* keyPair);

private:
    void Report(const std::string& key) const;
    MakeCredentialRequest Request(const std::string& rpId, Bytes userId, bool hmacSecret) const;

    IFidoDeviceSession& session_;
    ProgressReporter progress_;
    std::string factoryRpId_;
    std::string markerRpId_;
    bool writeIssued_ = false;
};

}  // namespace tavix
