/*
 * Drives the key's two resident credentials for the factory and marker relying parties. Probe
 * reads every assertion for one relying party. Inspect probes M, then A, and pairs them through
 * TavixMarker::Verify. RecoverPublicKeyA recovers A's public key from two separate reads.
 * Provision checks that the key is blank, writes A through CreateKey, signs a marker over A's
 * public key and hands it to WriteMarker, which writes M and reads the key back to check the pair.
 * Every write goes through Make. Errors are TavixResetException, whose third argument is true from
 * Make, Fail and the blank check, and false from reads.
 */
#include "services/TavixCard.h"

#include <algorithm>
#include <sstream>

#include "abstractions/CoreSettings.h"
#include "abstractions/FidoErrors.h"
#include "services/AuthenticatorData.h"
#include "services/EcCrypto.h"
#include "services/FormatError.h"
#include "services/P256Recovery.h"
#include "services/TavixMarker.h"

namespace tavix {

namespace {

// CTAP2 status codes. A key that rejects an assertion without user presence answers with one of
// the first two. The third means the relying party has no credentials.
constexpr std::int32_t kUnsupportedOption = 0x2B;
constexpr std::int32_t kInvalidOption = 0x2C;
constexpr std::int32_t kNoCredentials = 0x2E;
// Size of each random client data hash and of A's random user id.
constexpr std::size_t kRandomLength = 32;
constexpr const char* kCancelled = "已取消。";
constexpr const char* kRpName = "TAVIX";
constexpr const char* kUserName = "TAVIX Key";

// Upper-case hex of the bytes, or "null" when absent. For example, bytes 0x0A 0x0B give "0A0B".
std::string HexBytes(const std::optional<Bytes>& bytes) {
    if (!bytes) {
        return "null";
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : *bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

// Read failures pass false as the third argument, unlike the write failures built by
// TavixCard::Fail.
TavixResetException ReadFailed(const std::string& message, std::int32_t nativeCode = 0) {
    return TavixResetException(TavixResetError::ReadFailed, message, false, nativeCode);
}

}  // namespace

std::string ToString(const TavixCardStatus& status) {
    std::ostringstream out;
    // MarkerValid prints true, false or null, one for each of its three states.
    out << "TavixCardStatus { CredentialIdA = " << HexBytes(status.CredentialIdA)
        << ", Marker = " << HexBytes(status.Marker) << ", CountA = " << status.CountA
        << ", CountM = " << status.CountM << ", MarkerValid = "
        << (status.MarkerValid ? (*status.MarkerValid ? "true" : "false") : "null")
        << ", NeededTouch = " << (status.NeededTouch ? "true" : "false") << " }";
    return out.str();
}

std::string TavixErrorDetail::Format(const std::string& text, std::int32_t rc) {
    if (rc == 0) {
        return text;
    }
    return text + " — " + CtapStatusNames::Format(FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(rc));
}

// The relying party ids are copied from the settings once, so later settings changes do not reach
// an existing card.
TavixCard::TavixCard(IFidoDeviceSession& session, ProgressReporter progress)
    : session_(session),
      progress_(std::move(progress)),
      factoryRpId_(CoreSettings::Current().FactoryRpId),
      markerRpId_(CoreSettings::Current().MarkerRpId) {}

void TavixCard::Report(const std::string& key) const {
    if (progress_) {
        progress_(key);
    }
}

// ---- reading ----

std::optional<std::vector<AssertionResult>> TavixCard::Probe(const std::string& rpId, const std::string& progressKey,
                                                             bool allowTouch, bool& neededTouch,
                                                             Bytes& clientDataHash, std::stop_token token) {
    // Each probe draws a fresh hash and hands it back to the caller. Checking or recovering from
    // an assertion signature needs the exact hash signed alongside the authenticator data.
    clientDataHash = EcCrypto::RandomBytes(kRandomLength);
    AssertionRequest request{rpId, clientDataHash, false, SilentReadTimeoutMs};
    std::vector<AssertionResult> results;
    std::int32_t status = session_.GetAssertion(request, results, token);

    // Either option error means the key insists on user presence. The retry keeps the same hash,
    // turns presence on, uses the longer timeout and clears anything the first call left in
    // results. It first reports the progress key so the user knows to touch.
    if (status == kUnsupportedOption || status == kInvalidOption) {
        if (!allowTouch) {
            throw TavixTouchRequiredException();
        }
        Report(progressKey);
        neededTouch = true;
        request.UserPresence = true;
        request.TimeoutMs = TouchReadTimeoutMs;
        results.clear();
        status = session_.GetAssertion(request, results, token);
    }
    // No-credentials is tested before cancellation, so it yields absent even when the token has
    // been cancelled.
    if (status == kNoCredentials) {
        return std::nullopt;
    }
    // Once the token is cancelled, any other status, even 0, becomes Cancelled.
    if (status == NativeCode::KeepaliveCancel || token.stop_requested()) {
        throw TavixResetException(TavixResetError::Cancelled, kCancelled, false, status);
    }
    if (status != 0) {
        throw ReadFailed("讀取 " + rpId + " 失敗（rc=0x" + HexAtLeast2(status) + "）。", status);
    }
    // Success with an empty result list is treated the same as no credentials.
    if (results.empty()) {
        return std::nullopt;
    }
    return results;
}

TavixCardStatus TavixCard::Inspect(const std::vector<Bytes>& trustedKeys, bool allowTouch, std::stop_token token) {
    bool neededTouch = false;
    Bytes clientDataHashM;
    Bytes clientDataHashA;
    // Each probe has its own hash. Only A's hash matters for pairing, because the marker check
    // runs over A's assertion signature.
    const auto listM = Probe(markerRpId_, "Tavix.Progress.ReadMarker", allowTouch, neededTouch, clientDataHashM, token);
    const auto listA = Probe(factoryRpId_, "Tavix.Progress.ReadKey", allowTouch, neededTouch, clientDataHashA, token);

    // Without a verified pair, the first A and the first M read are reported.
    const AssertionResult* chosenA = listA ? &listA->front() : nullptr;
    const AssertionResult* chosenM = listM ? &listM->front() : nullptr;
    std::optional<bool> markerValid;
    // MarkerValid stays absent unless both lists exist. It is then false until a pair verifies. A
    // entries are tried in read order, and the first A with any matching M wins, together with
    // that first matching M.
    if (listA && listM) {
        markerValid = false;
        for (const AssertionResult& a : *listA) {
            const auto paired = std::find_if(listM->begin(), listM->end(), [&](const AssertionResult& m) {
                // M's user id is the marker. It must be a trusted key's signature over a public
                // key recovered from A's signature.
                return TavixMarker::Verify(m.UserId, a.SignatureDer, a.AuthDataRaw, clientDataHashA, trustedKeys,
                                           factoryRpId_);
            });
            if (paired != listM->end()) {
                chosenA = &a;
                chosenM = &*paired;
                markerValid = true;
                break;
            }
        }
    }

    TavixCardStatus status;
    if (chosenA) status.CredentialIdA = chosenA->CredentialId;
    if (chosenM) status.Marker = chosenM->UserId;
    status.CountA = listA ? static_cast<std::int32_t>(listA->size()) : 0;
    status.CountM = listM ? static_cast<std::int32_t>(listM->size()) : 0;
    status.MarkerValid = markerValid;
    status.NeededTouch = neededTouch;
    return status;
}

Bytes TavixCard::RecoverPublicKeyA(bool allowTouch, std::stop_token token) {
    std::vector<Bytes> remaining;
    // Recovery gives up to four candidate keys per signature. Each read uses a fresh hash, and
    // only A's real key is certain to appear in both reads, so the intersection narrows the
    // candidates.
    for (int read = 0; read < 2; ++read) {
        bool neededTouch = false;
        Bytes clientDataHash;
        const auto list = Probe(factoryRpId_, "Tavix.Progress.ReadKey", allowTouch, neededTouch, clientDataHash, token);
        // Exactly one A is required on each read; zero or several make the key ambiguous.
        if (!list || list->size() != 1) {
            throw ReadFailed("卡上應只有 1 張 A（目前 " + std::to_string(list ? list->size() : 0) + "）。");
        }
        const AssertionResult& a = list->front();
        std::vector<Bytes> candidates;
        try {
            candidates = P256Recovery::Recover(a.SignatureDer, EcCrypto::Sha256(a.AuthDataRaw, clientDataHash));
        } catch (const FormatError& e) {
            throw ReadFailed(std::string("A 的簽章格式錯誤：") + e.what());
        }
        if (read == 0) {
            remaining = std::move(candidates);
        } else {
            // Keeps only the first read's candidates that the second read also produced.
            std::erase_if(remaining, [&](const Bytes& c) {
                return std::find(candidates.begin(), candidates.end(), c) == candidates.end();
            });
        }
    }
    // Both zero and several surviving candidates fail.
    if (remaining.size() != 1) {
        throw ReadFailed("無法確定 A 的公鑰（候選 " + std::to_string(remaining.size()) + " 個）。");
    }
    return remaining.front();
}

// ---- writing ----

MakeCredentialRequest TavixCard::Request(const std::string& rpId, Bytes userId, bool hmacSecret) const {
    // Every write is a resident credential with credProtect 1 and a fresh random client data hash.
    // hmac-secret is requested only when asked for, which is for A.
    MakeCredentialRequest request;
    request.RpId = rpId;
    request.RpName = kRpName;
    request.UserId = std::move(userId);
    request.UserName = kUserName;
    request.ClientDataHash = EcCrypto::RandomBytes(kRandomLength);
    request.ResidentKey = true;
    request.HmacSecret = hmacSecret;
    request.CredProtect = 1;
    request.TimeoutMs = WriteTimeoutMs;
    return request;
}

MakeCredentialResult TavixCard::Make(const MakeCredentialRequest& request, std::stop_token token) {
    // No write starts once the operation is cancelled.
    if (token.stop_requested()) {
        throw TavixResetException(TavixResetError::Cancelled, kCancelled, false, NativeCode::KeepaliveCancel);
    }
    // This is set before sending, so WriteIssued also reports a write that reached the key and
    // then failed or was cancelled.
    writeIssued_ = true;
    std::optional<MakeCredentialResult> result;
    const std::int32_t status = session_.MakeCredential(request, result, token);
    // A write the key completed stands, whatever the token says by now.
    if (status == 0 && result) {
        return *std::move(result);
    }
    // A cancellation after sending carries true, because the key may already hold the credential.
    if (status == NativeCode::KeepaliveCancel || token.stop_requested()) {
        throw TavixResetException(TavixResetError::Cancelled, kCancelled, true, status);
    }
    throw TavixResetException(TavixResetError::RewriteFailed,
                              "建立 " + request.RpId + " 憑證失敗（rc=0x" + HexAtLeast2(status) + "）。", true, status);
}

TavixResetException TavixCard::Fail(const std::string& message) {
    return TavixResetException(TavixResetError::RewriteFailed, message, true, 0);
}

void TavixCard::CheckCreated(const MakeCredentialResult& created, const std::string& rpId, bool expectHmacSecret) {
    std::optional<AuthenticatorData> data;
    try {
        data = AuthenticatorData::Parse(created.AuthDataRaw);
    } catch (const FormatError& e) {
        throw Fail(rpId + "：authenticatorData 格式錯誤（" + e.what() + "）。");
    }
    // rpIdHash must equal SHA-256 of the rp id's raw bytes.
    const Bytes expectedHash = EcCrypto::Sha256(ByteSpan(reinterpret_cast<const std::uint8_t*>(rpId.data()), rpId.size()));
    if (!std::equal(expectedHash.begin(), expectedHash.end(), data->RpIdHash().begin(), data->RpIdHash().end())) {
        throw Fail(rpId + "：rpIdHash 不符。");
    }
    if (created.CredentialId.empty()) {
        throw Fail(rpId + "：沒有回傳 credential。");
    }
    if (created.PublicKeyXy.size() != TavixMarker::PublicKeyXyLength) {
        throw Fail(rpId + "：公鑰不是 ES256（" + std::to_string(created.PublicKeyXy.size()) + " bytes）。");
    }
    // A credProtect absent from the authenticator data is accepted; only a reported value other
    // than 1 fails.
    if (data->CredProtect() && *data->CredProtect() != 1) {
        throw Fail(rpId + "：credProtect = " + std::to_string(*data->CredProtect()) + "，應為 1。");
    }
    // When hmac-secret is expected, it must be reported as true. An absent value or false both
    // fail.
    if (expectHmacSecret && data->HmacSecret() != std::optional<bool>(true)) {
        throw Fail(rpId + "：卡沒有啟用 hmac-secret。");
    }
}

MakeCredentialResult TavixCard::CreateKey(std::stop_token token) {
    Report("Tavix.Progress.WriteKey");
    Bytes userId = EcCrypto::RandomBytes(kRandomLength);  // drawn before the client data hash
    const MakeCredentialRequest request = Request(factoryRpId_, std::move(userId), true);
    MakeCredentialResult created = Make(request, token);
    CheckCreated(created, factoryRpId_, true);
    return created;
}

void TavixCard::WriteMarker(const Bytes& credentialIdA, const Bytes& marker, const std::vector<Bytes>& trustedKeys,
                            std::stop_token token) {
    Report("Tavix.Progress.WriteMarker");
    const MakeCredentialResult created = Make(Request(markerRpId_, marker, false), token);
    CheckCreated(created, markerRpId_, false);

    // Reading back with touch allowed checks the stored result. There must be exactly one A and
    // one M, A must be the credential just created, the marker must come back byte for byte, and
    // the pair must verify against the trusted keys.
    const TavixCardStatus status = Inspect(trustedKeys, true, token);
    if (status.CountA != 1 || status.CountM != 1) {
        throw Fail("寫入後每個 rp 應只有 1 張憑證（A " + std::to_string(status.CountA) + "、M " +
                   std::to_string(status.CountM) + "）。");
    }
    if (status.CredentialIdA != credentialIdA) {
        throw Fail("讀回的 A 不是剛剛建立的那張。");
    }
    if (status.Marker != marker) {
        throw Fail("讀回的標記與寫入的不一致（user.id 被截斷？）。");
    }
    if (status.MarkerValid != std::optional<bool>(true)) {
        throw Fail("讀回驗證失敗：A 的簽章與標記對不上。");
    }
}

Bytes TavixCard::Provision(EVP_PKEY* resetSigningKey, std::stop_token token) {
    // The only trusted key is the signing key's own public key. The readback check therefore
    // proves the marker verifies under the key that signed it.
    const std::vector<Bytes> trusted{PublicKeyUncompressed(resetSigningKey)};
    // Any existing A or M stops provisioning before anything is written.
    if (!Inspect(trusted, true, token).IsBlank()) {
        throw TavixResetException(TavixResetError::RewriteFailed, "卡上已經有 TAVIX 憑證，不是空白卡。", true, 0);
    }
    const MakeCredentialResult created = CreateKey(token);
    // The signature covers TavixMarker::Message: the domain tag, the factory rp id, a zero byte
    // and A's X || Y key.
    const Bytes marker =
        EcCrypto::SignP1363Sha256(resetSigningKey, TavixMarker::Message(created.PublicKeyXy, factoryRpId_));
    WriteMarker(created.CredentialId, marker, trusted, token);
    return created.CredentialId;
}

Bytes TavixCard::PublicKeyUncompressed(const EVP_PKEY* keyPair) { return EcCrypto::PublicKeyUncompressed(keyPair); }

}  // namespace tavix
