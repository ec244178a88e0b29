/*
 * Factory-resets a key that carries a verified marker and writes a new A and marker with the reset
 * signing key. ResetAndReprovision checks the trusted keys and reset key, inspects the card, runs
 * TavixResetStep, then calls Reprovision, which does the write through TavixCard::Provision.
 * Failures raised before the reset is sent carry false as the third exception argument; rewrite
 * failures carry true. canRetry_ is the shared state: set once the reset succeeds, cleared when a
 * write succeeds, and after a failed write set to whether the card now inspects as blank;
 * RetryReprovision requires it.
 */
#include "services/TavixResetter.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>

#include "abstractions/FidoErrors.h"
#include "services/TavixResetStep.h"

namespace tavix {

namespace {

constexpr const char* kNothingChanged = "無法確認這把金鑰是 TAVIX key，沒有做任何變更。";
constexpr const char* kRewriteFailedPrefix = "已還原原廠設定，但重新寫入 TAVIX key 資料失敗：";

// Errors raised before anything is sent to the key: third argument false and native code 0.
TavixResetException Unchanged(TavixResetError error, const std::string& message) {
    return TavixResetException(error, message, false, 0);
}

}  // namespace

// card_ is built from progress_ after the reporter was moved into it, which works because
// progress_ is declared before card_.
TavixResetter::TavixResetter(IFidoDeviceSession& session, ProgressReporter progress, ResetClock clock)
    : session_(session),
      progress_(std::move(progress)),
      card_(session, progress_),
      clock_(clock ? std::move(clock) : TavixResetStep::StartStopwatch()) {}

void TavixResetter::Report(const std::string& key) const {
    if (progress_) {
        progress_(key);
    }
}

// The status is normalised here, so callers may pass a raw device status. Example: KeepaliveCancel
// with an unstopped token gives Cancelled; an unknown status keeps ResetFailed.
TavixResetException TavixResetter::ResetError(std::int32_t status, std::stop_token token) {
    const std::int32_t n = FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(status);
    TavixResetError kind = TavixResetError::ResetFailed;
    switch (TavixResetStep::Classify(n, token)) {
        case TavixResetStep::Failure::Cancelled: kind = TavixResetError::Cancelled; break;
        case TavixResetStep::Failure::TouchTimeout: kind = TavixResetError::TouchTimeout; break;
        case TavixResetStep::Failure::WindowExpired: kind = TavixResetError::ResetWindowExpired; break;
        case TavixResetStep::Failure::Failed: break;
    }
    return TavixResetException(kind, TavixResetStep::FailureMessage(n), false, n);
}

void TavixResetter::ResetAndReprovision(const std::vector<Bytes>& trustedKeys, EVP_PKEY* resetKey,
                                        std::stop_token token) {
    // Checked first, so an empty list with a null key reports NoTrustedKeys rather than
    // ResetKeyUnavailable.
    if (trustedKeys.empty()) {
        throw Unchanged(TavixResetError::NoTrustedKeys, "這個版本沒有設定任何信任的公鑰。");
    }
    // The reset key's uncompressed public key must equal one trusted key byte for byte, so the new
    // marker is signed by a key in the same list the marker check uses.
    if (resetKey == nullptr || std::find(trustedKeys.begin(), trustedKeys.end(),
                                         TavixCard::PublicKeyUncompressed(resetKey)) == trustedKeys.end()) {
        throw Unchanged(TavixResetError::ResetKeyUnavailable, "這個版本沒有可用的重置私鑰。");
    }

    TavixCardStatus status;
    try {
        status = card_.Inspect(trustedKeys, true, token);
    } catch (const TavixResetException& e) {
        // Inspect failures are raised again with the same kind, message and code but with the
        // third argument forced to false, the original kept as the nested cause.
        throw TavixResetException(e.Error(), e.what(), false, e.NativeCode(), std::current_exception());
    }
    // Only MarkerValid exactly true passes; false and an undetermined value are both refused, a
    // blank card as NoMarker and any other as NotVerified.
    if (status.MarkerValid != std::optional<bool>(true)) {
        throw Unchanged(status.IsBlank() ? TavixResetError::NoMarker : TavixResetError::NotVerified, kNothingChanged);
    }

    // A touch given while reading counts as the first one.
    const TavixResetStep::Result reset = TavixResetStep::Run(session_, status.NeededTouch, clock_, progress_, token);
    switch (reset.stage) {
        case TavixResetStep::Stage::Done:
            break;
        case TavixResetStep::Stage::WindowExpired:
            throw Unchanged(TavixResetError::ResetWindowExpired, TavixResetStep::WindowExpiredMessage(reset.elapsedMs));
        case TavixResetStep::Stage::TouchFailed:
        case TavixResetStep::Stage::ResetFailed:
            // A failed touch and a failed reset both go through ResetError; reset.elapsedMs is not
            // used for them.
            throw ResetError(reset.status, token);
    }

    // The key is erased from here on, whatever the token says.
    canRetry_ = true;
    Reprovision(resetKey, token);
}

void TavixResetter::RetryReprovision(EVP_PKEY* resetKey, std::stop_token token) {
    // True only from a successful reset until a successful write, or after a failed write that
    // left the card blank.
    if (!canRetry_) {
        throw InvalidOperationException("只有在同一次操作中還原成功、重新寫入失敗、卡仍空白時才能重試。");
    }
    // A null key is an argument error, not a TavixResetException, and leaves canRetry_ unchanged.
    if (resetKey == nullptr) {
        throw std::invalid_argument("RetryReprovision: no reset signing key");
    }
    Reprovision(resetKey, token);
}

void TavixResetter::Reprovision(EVP_PKEY* resetKey, std::stop_token token) {
    std::string message;
    std::int32_t nativeCode = 0;
    std::exception_ptr caught;
    try {
        // A cancellation that came while the reset ran must not start a
        // write that the cancellation would then disown: nothing is written
        // and the key stays blank for a retry.
        if (token.stop_requested()) {
            // Thrown inside the try so it takes the same path as a failed write: the blank check
            // below, then RewriteFailed or RewriteFailedRetryable.
            throw TavixResetException(TavixResetError::Cancelled, "已取消。", false, NativeCode::KeepaliveCancel);
        }
        card_.Provision(resetKey, token);
        // A successful write clears the retry flag, so a later RetryReprovision is refused.
        canRetry_ = false;
        return;
    } catch (const TavixResetException& e) {
        message = e.what();
        nativeCode = e.NativeCode();
        caught = std::current_exception();
    } catch (const TavixTouchRequiredException& e) {
        message = e.what();
        // This exception gives no native code here, so nativeCode stays 0.
        caught = std::current_exception();
    } catch (const FidoException& e) {
        message = e.what();
        nativeCode = e.NativeCode();
        caught = std::current_exception();
    }

    // What the key holds now decides whether the rewrite can run again.
    bool blank = false;
    try {
        // The check runs with no trusted keys and a default token, so it still runs after a
        // cancellation; only blankness is used.
        blank = card_.Inspect({}, true, {}).IsBlank();
    } catch (const TavixResetException&) {
    } catch (const TavixTouchRequiredException&) {
    } catch (const FidoException&) {
    }
    // A failed check leaves blank false, so any failure to read the card ends retries.
    canRetry_ = blank;
    // The message keeps the cause's text after the fixed prefix, and the caught exception is
    // attached as the nested cause.
    throw TavixResetException(blank ? TavixResetError::RewriteFailedRetryable : TavixResetError::RewriteFailed,
                              kRewriteFailedPrefix + message, true, nativeCode, caught);
}

}  // namespace tavix
