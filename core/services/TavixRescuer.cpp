/*
 * Drives a two-step rescue of a key whose marker is gone. Begin inspects the key through TavixCard
 * and either reports it already valid, issues a request code from its single factory credential A,
 * or resets it through TavixResetStep and creates a new A first. Complete decodes the maker's
 * rescue code, inspects the key again, checks the code's signature against A's public key and the
 * trusted keys, and only then writes the marker credential. Reads go through Read and writes
 * through Writing, which turn failures into a TavixRescueException whose CardModified says whether
 * the key was changed.
 */
#include "services/TavixRescuer.h"

#include <sstream>

#include "abstractions/CoreSettings.h"
#include "abstractions/FidoErrors.h"
#include "services/EcCrypto.h"
#include "services/TavixMarker.h"
#include "services/TavixRescueCode.h"

namespace tavix {

namespace {

constexpr const char* kNoTrustedKeys = "這個版本沒有設定任何信任的公鑰。";
constexpr const char* kTampered = "卡上有無法驗證的 TAVIX 標記，沒有做任何變更。";
constexpr const char* kAlreadyTavixKey = "這把金鑰已經是 TAVIX key。";
constexpr const char* kWrongCode = "救援碼不是給這把金鑰的，沒有做任何變更。";
constexpr const char* kCreateKeyFailed = "已還原原廠設定，但建立金鑰資料失敗：";
constexpr const char* kWriteFailed = "寫入 TAVIX key 資料失敗：";

// For failures found before anything is sent to the key: CardModified false and no native status.
TavixRescueException Unchanged(TavixRescueError error, const std::string& message) {
    return TavixRescueException(error, message, false, 0);
}

// Runs a step that writes to the key. Whatever it raises, the key may have
// been changed once the key was reset or a write was sent: the failure
// becomes `error` (or Cancelled for a cancelled write) with CardModified
// telling which.
template <class Step>
auto Writing(TavixRescueError error, const char* prefix, bool keyWasReset, const TavixCard& card, Step&& step)
    -> decltype(step()) {
    // The TavixResetException handler must stay before the std::exception one, which would
    // otherwise catch it first and lose its Cancelled kind. The prefix goes in front of the inner
    // message, and the caught exception is kept as Inner.
    try {
        return step();
    } catch (const TavixResetException& e) {
        const bool cancelled = e.Error() == TavixResetError::Cancelled;
        throw TavixRescueException(cancelled ? TavixRescueError::Cancelled : error, prefix + std::string(e.what()),
                                   keyWasReset || card.WriteIssued(), e.NativeCode(), std::current_exception());
    } catch (const std::exception& e) {
        throw TavixRescueException(error, prefix + std::string(e.what()), keyWasReset || card.WriteIssued(),
                                   TavixRescuer::NativeCode(e), std::current_exception());
    }
}

}  // namespace

std::string_view ToString(TavixRescueError kind) {
    switch (kind) {
        case TavixRescueError::NoTrustedKeys: return "NoTrustedKeys";
        case TavixRescueError::ReadFailed: return "ReadFailed";
        case TavixRescueError::Tampered: return "Tampered";
        case TavixRescueError::ResetWindowExpired: return "ResetWindowExpired";
        case TavixRescueError::TouchTimeout: return "TouchTimeout";
        case TavixRescueError::Cancelled: return "Cancelled";
        case TavixRescueError::ResetFailed: return "ResetFailed";
        case TavixRescueError::CreateKeyFailed: return "CreateKeyFailed";
        case TavixRescueError::InvalidCode: return "InvalidCode";
        case TavixRescueError::CodeIsRequest: return "CodeIsRequest";
        case TavixRescueError::WrongCode: return "WrongCode";
        case TavixRescueError::NotAwaitingCode: return "NotAwaitingCode";
        case TavixRescueError::WriteFailed: return "WriteFailed";
    }
    return "Unknown";
}

std::string_view ToString(TavixRescueState state) {
    switch (state) {
        case TavixRescueState::AlreadyTavixKey: return "AlreadyTavixKey";
        case TavixRescueState::AwaitingCode: return "AwaitingCode";
        case TavixRescueState::Completed: return "Completed";
    }
    return "Unknown";
}

std::string ToString(const TavixRescueStart& start) {
    std::ostringstream out;
    out << "TavixRescueStart { State = " << ToString(start.State)
        << ", RequestCode = " << start.RequestCode.value_or("null")
        << ", CardWasReset = " << (start.CardWasReset ? "true" : "false") << " }";
    return out.str();
}

// card_ is built from progress_, not from the moved-from argument; that works only because
// progress_ is declared before card_, so the member order must be kept. A missing clock becomes a
// stopwatch started here, at construction.
TavixRescuer::TavixRescuer(IFidoDeviceSession& session, ProgressReporter progress, TavixResetStep::ElapsedClock clock)
    : session_(session),
      progress_(std::move(progress)),
      card_(session, progress_),
      clock_(clock ? std::move(clock) : TavixResetStep::StartStopwatch()) {}

TavixRescueStart TavixRescuer::Begin(const std::vector<Bytes>& trustedKeys, std::uint8_t productCode,
                                     std::stop_token token) {
    if (trustedKeys.empty()) {
        throw Unchanged(TavixRescueError::NoTrustedKeys, kNoTrustedKeys);
    }
    const TavixCardStatus status = Read([&] { return card_.Inspect(trustedKeys, true, token); });
    // Only a marker verified as valid counts; an absent or false MarkerValid falls through. This
    // test must precede the tampered test below.
    if (status.MarkerValid == std::optional<bool>(true)) {
        return {TavixRescueState::AlreadyTavixKey, std::nullopt, false};
    }
    // An M that did not verify is left alone rather than reset, so a key carrying an unknown
    // marker is never erased here.
    if (status.HasM()) {
        throw Unchanged(TavixRescueError::Tampered, kTampered);
    }
    // Exactly one A is reused as it is; the key is not written and CardWasReset stays false.
    if (status.CountA == 1) {
        const Bytes key = Read([&] { return card_.RecoverPublicKeyA(true, token); });
        return {TavixRescueState::AwaitingCode, TavixRescueCode::EncodeRequest(key, productCode), false};
    }

    // No usable A (none, or several) and no M: start the key over.
    const TavixResetStep::Result reset =
        TavixResetStep::Run(session_, status.NeededTouch, clock_, progress_, token);
    // Only Done goes on; an expired window is reported with the key unchanged, and a failed touch
    // or reset is classified by ResetError from the returned status.
    switch (reset.stage) {
        case TavixResetStep::Stage::Done:
            break;
        case TavixResetStep::Stage::WindowExpired:
            throw Unchanged(TavixRescueError::ResetWindowExpired, TavixResetStep::WindowExpiredMessage(reset.elapsedMs));
        case TavixResetStep::Stage::TouchFailed:
        case TavixResetStep::Stage::ResetFailed:
            throw ResetError(reset.status, token);
    }

    // A cancellation that came while the key was being reset writes no new A
    // (the card starts no write then); the key stays erased, and says so.
    std::string requestCode = Writing(TavixRescueError::CreateKeyFailed, kCreateKeyFailed, true, card_, [&] {
        // keyWasReset is true for this step, so any failure while creating A reports CardModified,
        // the key being already erased.
        const MakeCredentialResult created = card_.CreateKey(token);
        return TavixRescueCode::EncodeRequest(created.PublicKeyXy, productCode);
    });
    return {TavixRescueState::AwaitingCode, std::move(requestCode), true};
}

void TavixRescuer::Complete(const std::vector<Bytes>& trustedKeys, std::string_view rescueCode,
                            std::stop_token token) {
    if (trustedKeys.empty()) {
        throw Unchanged(TavixRescueError::NoTrustedKeys, kNoTrustedKeys);
    }
    // The code is parsed before the key is read, so a mistyped code fails with no key access at
    // all.
    const Bytes marker = ParseResponse(rescueCode);
    const TavixCardStatus status = Read([&] { return card_.Inspect(trustedKeys, true, token); });
    if (status.MarkerValid == std::optional<bool>(true)) {
        throw Unchanged(TavixRescueError::NotAwaitingCode, kAlreadyTavixKey);
    }
    if (status.HasM()) {
        throw Unchanged(TavixRescueError::Tampered, kTampered);
    }
    // Zero or several A credentials mean the key is not waiting for a code; the message includes
    // the count found.
    if (status.CountA != 1) {
        throw Unchanged(TavixRescueError::NotAwaitingCode,
                        "卡上應只有 1 張 A（目前 " + std::to_string(status.CountA) + "）。");
    }
    const Bytes key = Read([&] { return card_.RecoverPublicKeyA(true, token); });
    // The signature is checked on the host before anything is written, so a code made for another
    // key leaves this one unchanged.
    if (!IsSignedByTrustedKey(key, marker, trustedKeys)) {
        throw Unchanged(TavixRescueError::WrongCode, kWrongCode);
    }
    // keyWasReset is false here: CardModified follows only the card's WriteIssued.
    Writing(TavixRescueError::WriteFailed, kWriteFailed, false, card_,
            [&] { card_.WriteMarker(*status.CredentialIdA, marker, trustedKeys, token); });
}

Bytes TavixRescuer::ParseResponse(std::string_view rescueCode) {
    Bytes marker;
    const RescueCodeParse parse =
        TavixRescueCode::Decode(rescueCode, TavixRescueCode::RescueKind, TavixRescueCode::RescueCodeLength, marker);
    // Decode gives WrongKind both for a request code typed here and for a rescue-length code with
    // another kind byte; both become CodeIsRequest. Malformed, ChecksumMismatch and
    // UnsupportedVersion become InvalidCode, with the parse name in the message, such as
    // "(ChecksumMismatch)".
    switch (parse) {
        case RescueCodeParse::Ok:
            return marker;
        case RescueCodeParse::WrongKind:
            throw Unchanged(TavixRescueError::CodeIsRequest, "這是求救碼，不是救援碼。");
        default:
            throw Unchanged(TavixRescueError::InvalidCode, "救援碼格式錯誤（" + std::string(ToString(parse)) + "）。");
    }
}

bool TavixRescuer::IsSignedByTrustedKey(ByteSpan publicKeyXy, ByteSpan marker, const std::vector<Bytes>& trustedKeys) {
    if (marker.size() != TavixMarker::MarkerLength) {
        return false;
    }
    // The message is built once from A's key and the factory rp id in the current settings, then
    // tried against each trusted key.
    const Bytes message = TavixMarker::Message(publicKeyXy, CoreSettings::Current().FactoryRpId);
    for (const Bytes& trusted : trustedKeys) {
        // Entries of the wrong length or without the 0x04 uncompressed prefix are skipped; the
        // first key that verifies ends the search.
        if (trusted.size() != EcCrypto::UncompressedLength || trusted.front() != 0x04) {
            continue;
        }
        const EvpPkeyPtr key = EcCrypto::ImportP256PublicKey(trusted);
        if (EcCrypto::VerifyP1363Sha256(key.get(), marker, message)) {
            return true;
        }
    }
    return false;
}

std::int32_t TavixRescuer::NativeCode(const std::exception& e) {
    if (const auto* reset = dynamic_cast<const TavixResetException*>(&e)) {
        return reset->NativeCode();
    }
    if (const auto* fido = dynamic_cast<const FidoException*>(&e)) {
        return fido->NativeCode();
    }
    return 0;
}

TavixRescueException TavixRescuer::ResetError(std::int32_t status, std::stop_token token) {
    // The status is normalised before classification, and the normalised value serves as both the
    // native code and the basis of the message; CardModified is false.
    const std::int32_t n = FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(status);
    TavixRescueError error = TavixRescueError::ResetFailed;
    switch (TavixResetStep::Classify(n, token)) {
        case TavixResetStep::Failure::Cancelled: error = TavixRescueError::Cancelled; break;
        case TavixResetStep::Failure::TouchTimeout: error = TavixRescueError::TouchTimeout; break;
        case TavixResetStep::Failure::WindowExpired: error = TavixRescueError::ResetWindowExpired; break;
        case TavixResetStep::Failure::Failed: error = TavixRescueError::ResetFailed; break;
    }
    return TavixRescueException(error, TavixResetStep::FailureMessage(n), false, n);
}

}  // namespace tavix
