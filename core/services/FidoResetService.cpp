/*
 * Factory-resets a key in one of two modes chosen by the policy. Under enforcement, DoCheck is a
 * touch-free preflight, and DoTavixReset lets a TavixResetter erase the key and rewrite its marker
 * with the loaded reset key. Otherwise DoResetDoubleTouch waits for one touch and then issues the
 * reset. When the erase succeeded but a retryable rewrite failed, the session, resetter, reset key
 * and progress sink move into a PendingRewrite returned with the outcome. Its gate lets one retry
 * or disposal run at a time, and TavixKeyRegistry follows each result.
 */
#include "services/FidoResetService.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "abstractions/ExceptionText.h"
#include "abstractions/FidoErrors.h"
#include "services/TavixKeyRegistry.h"

namespace tavix {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::int64_t ElapsedMs(SteadyClock::time_point since) {
    // The monotonic clock keeps the logged durations unaffected by wall-clock changes.
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
}

std::string UtcNow() {
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", now);
}

// Null-safe and swallows every exception, so cleanup paths can call it after a failure without
// replacing the outcome.
void CancelQuietly(IFidoDeviceSession* session) noexcept {
    if (session != nullptr) {
        try {
            session->CancelPending();
        } catch (...) {
        }
    }
}

// A null key is never trusted; otherwise the key's uncompressed public-key bytes must equal one
// entry of the list exactly.
bool IsTrusted(const std::vector<Bytes>& trustedKeys, EVP_PKEY* key) {
    return key != nullptr && std::find(trustedKeys.begin(), trustedKeys.end(), TavixCard::PublicKeyUncompressed(key)) !=
                                 trustedKeys.end();
}

std::string MarkerResult(const std::optional<bool>& valid) {
    // "null" marks a marker that could not be read, as opposed to one that was read and found
    // invalid.
    return valid ? (*valid ? "true" : "false") : "null";
}

// Both flags are set because a successful marker reset has erased the key and written a new
// marker.
ResetOutcome Succeeded() {
    ResetOutcome outcome;
    outcome.Result = FidoResult::Success();
    outcome.MarkerRewritten = true;
    outcome.CardModified = true;
    return outcome;
}

}  // namespace

std::string_view ToString(TavixKeyCheck check) {
    switch (check) {
        case TavixKeyCheck::NotRequired: return "NotRequired";
        case TavixKeyCheck::Verified: return "Verified";
        case TavixKeyCheck::NotTavixKey: return "NotTavixKey";
        case TavixKeyCheck::Unknown: return "Unknown";
        case TavixKeyCheck::ResetUnavailable: return "ResetUnavailable";
    }
    // Reached only for a value outside the enumerators listed above.
    return "Unknown";
}

// ---- progress sink ----

void FidoResetService::ProgressSink::SetReceiver(ProgressReporter receiver) {
    std::lock_guard lock(mutex_);
    receiver_ = std::move(receiver);
}

void FidoResetService::ProgressSink::Report(const std::string& key) {
    // The receiver is copied under the lock and called outside it. A receiver that calls
    // SetReceiver, or runs long, then cannot deadlock or block a concurrent swap. The copy also
    // keeps it alive if it is cleared meanwhile.
    ProgressReporter receiver;
    {
        std::lock_guard lock(mutex_);
        receiver = receiver_;
    }
    if (receiver) {
        receiver(key);
    }
}

// ---- service ----

FidoResetService::FidoResetService(Logger logger, std::shared_ptr<IFidoDeviceSessionFactory> sessionFactory,
                                   TavixResetPolicy policy, ResetClockFactory resetClock)
    : logger_(std::move(logger)),
      sessionFactory_(std::move(sessionFactory)),
      policy_(std::move(policy)),
      resetClock_(std::move(resetClock)) {}

// Returns null when the policy has no loader; IsTrusted then reports the key untrusted.
EvpPkeyPtr FidoResetService::LoadResetKey() const { return policy_.LoadResetKey ? policy_.LoadResetKey() : nullptr; }

FidoResetService::Registration FidoResetService::RegisterCancel(IFidoDeviceSession& session, std::stop_token token) {
    // Held as a unique_ptr so callers can drop it early and detach the token before the session is
    // disposed or handed on.
    return std::make_unique<CancelRegistration>(std::move(token), session);
}

ResetOutcome FidoResetService::Failure(const TavixResetException& e, std::shared_ptr<IPendingTavixRewrite> pending) {
    // Three errors get fixed codes. Any other error keeps the exception's native code, or
    // NativeCode::Internal when that code is 0. For TouchTimeout the code becomes ActionTimeout
    // and then passes through the presence-timeout normalizer. The detail still shows the
    // exception's raw native code.
    std::int32_t code = 0;
    switch (e.Error()) {
        case TavixResetError::ResetWindowExpired: code = NativeCode::NotAllowed; break;
        case TavixResetError::TouchTimeout: code = NativeCode::ActionTimeout; break;
        case TavixResetError::Cancelled: code = NativeCode::KeepaliveCancel; break;
        default: code = e.NativeCode() != 0 ? e.NativeCode() : NativeCode::Internal; break;
    }
    code = FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(code);
    ResetOutcome outcome;
    outcome.Result = FidoResult::Fail(code, TavixErrorDetail::Format(std::string(ToString(e.Error())), e.NativeCode()));
    outcome.Error = e.Error();
    outcome.MarkerRewritten = false;
    outcome.CardModified = e.CardModified();
    outcome.Pending = std::move(pending);
    return outcome;
}

FidoResult FidoResetService::FailReset(std::int32_t code, const std::string& extra) {
    // The detail is the status name of the normalized code, with extra appended after a dash only
    // when it is non-empty.
    const std::int32_t normalized = FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(code);
    std::string detail = CtapStatusNames::Format(normalized);
    if (!extra.empty()) {
        detail += " — " + extra;
    }
    return FidoResult::Fail(normalized, detail);
}

std::future<TavixKeyCheck> FidoResetService::CheckTavixKeyAsync(std::string path, std::stop_token token) {
    return RunServiceOperation(token, [this, path = std::move(path), token] { return DoCheck(path, token); });
}

std::future<ResetOutcome> FidoResetService::ResetDeviceDoubleTouchAsync(std::string path, ProgressReporter progress,
                                                                        std::stop_token token) {
    return RunServiceOperation(token, [this, path = std::move(path), progress = std::move(progress), token] {
        // The policy decides the mode: a marker reset with possible pending rewrite, or a plain
        // double-touch reset.
        if (policy_.Enforced) {
            return DoTavixReset(path, progress, token);
        }
        ResetOutcome outcome;
        // The plain reset fills only Result; Error, Pending and both flags keep their defaults.
        outcome.Result = DoResetDoubleTouch(path, progress, token);
        return outcome;
    });
}

TavixKeyCheck FidoResetService::DoCheck(const std::string& path, std::stop_token token) {
    // Cheap rejections come first, so no device is opened unless a marker check could succeed.
    if (!policy_.Enforced) {
        return TavixKeyCheck::NotRequired;
    }
    if (policy_.TrustedKeys.empty()) {
        return TavixKeyCheck::ResetUnavailable;
    }
    {
        // Only tested here; released at once.
        const EvpPkeyPtr key = LoadResetKey();
        // Without a loadable, trusted reset key the marker could not be rewritten after an erase,
        // so the reset is reported unavailable.
        if (!IsTrusted(policy_.TrustedKeys, key.get())) {
            return TavixKeyCheck::ResetUnavailable;
        }
    }

    std::unique_ptr<IFidoDeviceSession> session;
    // The guard disposes the session on every return, including those from the catch handlers and
    // exceptions that escape them.
    struct Dispose {
        std::unique_ptr<IFidoDeviceSession>& session;
        ~Dispose() { DisposeQuietly(session); }
    } dispose{session};
    try {
        session = sessionFactory_->Open(path, kCheckGateWaitMs);
        TavixCard card(*session);
        // DoVerify passes true here. This check passes false, and a card that cannot answer that
        // way throws TavixTouchRequiredException, handled below.
        const TavixCardStatus status = card.Inspect(policy_.TrustedKeys, false, token);
        logger_->info("TAVIX key 檢查：A={A} M={M} valid={Valid}", fmt::arg("A", status.CountA),
                      fmt::arg("M", status.CountM), fmt::arg("Valid", MarkerResult(status.MarkerValid)));
        // Only an explicit true counts as verified; a false or null marker gives NotTavixKey.
        return status.MarkerValid == std::optional<bool>(true) ? TavixKeyCheck::Verified : TavixKeyCheck::NotTavixKey;
    } catch (const TavixTouchRequiredException&) {
        logger_->info("TAVIX key 檢查：卡不支援 up=false，留到還原時再驗（需觸碰）");
        // The check is deferred to the reset itself, where a touch is available.
        return TavixKeyCheck::Unknown;
    } catch (const TavixResetException& e) {
        logger_->warn("TAVIX key 檢查失敗，Path={Path}\n{Exception}", fmt::arg("Path", path),
                      fmt::arg("Exception", ExceptionFullText(e)));
        return TavixKeyCheck::Unknown;
    } catch (const FidoException& e) {
        logger_->warn("TAVIX key 檢查失敗，Path={Path}\n{Exception}", fmt::arg("Path", path),
                      fmt::arg("Exception", ExceptionFullText(e)));
        return TavixKeyCheck::Unknown;
    }
}

ResetOutcome FidoResetService::DoTavixReset(const std::string& path, ProgressReporter progress,
                                            std::stop_token token) {
    logger_->info("還原原廠設定（TAVIX key 標記）：{Path}", fmt::arg("Path", path));
    // Declared outside the try so the catch handlers, the retry hand-off and the final cleanup can
    // all reach them.
    EvpPkeyPtr resetKey;
    std::unique_ptr<IFidoDeviceSession> session;
    std::unique_ptr<TavixResetter> resetter;
    Registration registration;
    ResetOutcome outcome;
    try {
        resetKey = LoadResetKey();
        session = sessionFactory_->Open(path, -1);
        // The sink is shared so a PendingRewrite can keep reporting through it and swap the
        // receiver for each retry.
        auto sink = std::make_shared<ProgressSink>(std::move(progress));
        // The reset window is counted from here.
        resetter = std::make_unique<TavixResetter>(
            *session, [sink](const std::string& key) { sink->Report(key); }, resetClock_ ? resetClock_() : nullptr);
        registration = RegisterCancel(*session, token);
        try {
            resetter->ResetAndReprovision(policy_.TrustedKeys, resetKey.get(), token);
        } catch (const TavixResetException& e) {
            if (!resetter->CanRetry()) {
                // A failure the resetter cannot retry goes to the outer TavixResetException
                // handler.
                throw;
            }
            // The registration belongs to this call's token, so it is dropped before the session
            // is handed to the PendingRewrite.
            registration.reset();
            logger_->warn("已還原但重新寫入失敗，保留連線等待重試：{Path}\n{Exception}", fmt::arg("Path", path),
                          fmt::arg("Exception", ExceptionFullText(e)));
            // Ownership moves into the PendingRewrite, leaving the locals null. The return below
            // also skips the cleanup at the end, so the session stays open for RetryAsync.
            auto pending = std::make_shared<PendingRewrite>(logger_, path, std::move(session), std::move(resetter),
                                                            std::move(resetKey), std::move(sink));
            return Failure(e, std::move(pending));
        }
        registration.reset();
        TavixKeyRegistry::Set(path, TavixKeyStatus::Verified);
        logger_->info("還原原廠設定並重新寫入 TAVIX key 標記成功：{Path}", fmt::arg("Path", path));
        outcome = Succeeded();
    } catch (const TavixResetException& e) {
        registration.reset();
        // Only a failure that changed the key marks it NotTavixKey; an untouched key keeps its
        // previous status.
        if (e.CardModified()) {
            TavixKeyRegistry::Set(path, TavixKeyStatus::NotTavixKey);
        }
        logger_->warn("還原原廠設定（TAVIX key）失敗：{Error} modified={Modified}\n{Exception}",
                      fmt::arg("Error", ToString(e.Error())), fmt::arg("Modified", e.CardModified()),
                      fmt::arg("Exception", ExceptionFullText(e)));
        outcome = Failure(e, nullptr);
    } catch (const OperationCanceledException&) {
        registration.reset();
        // Here cancellation becomes a KeepaliveCancel outcome, whereas DoResetDoubleTouch rethrows
        // it.
        outcome = ResetOutcome{};
        outcome.Result = FidoResult::Fail(NativeCode::KeepaliveCancel);
        outcome.Error = TavixResetError::Cancelled;
    } catch (const FidoException& e) {
        registration.reset();
        logger_->error("還原原廠設定（TAVIX key）FidoException，Path={Path}\n{Exception}", fmt::arg("Path", path),
                       fmt::arg("Exception", ExceptionFullText(e)));
        outcome = ResetOutcome{};
        outcome.Result = FidoResult::Fail(FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(e.NativeCode()),
                                          TavixErrorDetail::Format("ReadFailed", e.NativeCode()));
        outcome.Error = TavixResetError::ReadFailed;
    } catch (const std::exception& e) {
        registration.reset();
        logger_->error("還原原廠設定（TAVIX key）發生例外，Path={Path}\n{Exception}", fmt::arg("Path", path),
                       fmt::arg("Exception", ExceptionFullText(e)));
        outcome = ResetOutcome{};
        // Error is left empty for an unexpected exception unless the check below finds the key
        // already erased.
        outcome.Result = FidoResult::Fail(e);
    }

    // A failure that was not a rewrite failure can still come after the erase
    // (the resetter lets unexpected failures of the rewrite pass): the key is
    // blank then, and the outcome must say so.
    if (!outcome.Result.IsSuccess && resetter && resetter->CanRetry()) {
        outcome.CardModified = true;
        outcome.Error = TavixResetError::RewriteFailed;
        TavixKeyRegistry::Set(path, TavixKeyStatus::NotTavixKey);
    }
    // The resetter was built on *session, so it is destroyed before the session is cancelled and
    // disposed; the reset key goes last.
    resetter.reset();
    CancelQuietly(session.get());
    DisposeQuietly(session);
    resetKey.reset();
    return outcome;
}

FidoResult FidoResetService::DoResetDoubleTouch(const std::string& path, const ProgressReporter& progress,
                                                std::stop_token token) {
    logger_->info("重置裝置（雙觸碰）：{Path}，timeoutMs={Timeout}", fmt::arg("Path", path),
                  fmt::arg("Timeout", kResetTimeoutMs));
    std::unique_ptr<IFidoDeviceSession> session;
    Registration registration;
    // On every exit the guard detaches the token first and then disposes the session.
    struct Release {
        Registration& registration;
        std::unique_ptr<IFidoDeviceSession>& session;
        ~Release() {
            registration.reset();
            DisposeQuietly(session);
        }
    } release{registration, session};

    // A null progress reporter is allowed; reports are then dropped.
    auto report = [&](const std::string& key) {
        if (progress) {
            progress(key);
        }
    };
    auto throwIfCancelled = [&] {
        if (token.stop_requested()) {
            throw OperationCanceledException();
        }
    };

    try {
        session = sessionFactory_->Open(path, -1);
        registration = RegisterCancel(*session, token);

        // The prompt is reported before the cancellation check, so the user sees it even when the
        // call stops at once.
        report("Reset.Progress.TouchFirst");
        throwIfCancelled();
        logger_->info("FactoryReset Touch1 START utc={Utc} timeoutMs={Timeout} path={Path}", fmt::arg("Utc", UtcNow()),
                      fmt::arg("Timeout", kResetTimeoutMs), fmt::arg("Path", path));
        auto started = SteadyClock::now();
        std::int32_t rc = session->WaitForTouch(kResetTimeoutMs, token);
        logger_->info("FactoryReset Touch1 END elapsedMs={Elapsed} rc={Rc}", fmt::arg("Elapsed", ElapsedMs(started)),
                      fmt::arg("Rc", rc));
        // Cancellation, from the key or the token, is reported as KeepaliveCancel without
        // normalization.
        if (rc == NativeCode::KeepaliveCancel || token.stop_requested()) {
            CancelQuietly(session.get());
            return FidoResult::Fail(NativeCode::KeepaliveCancel);
        }
        // The code is normalized before the zero test, so every failure of the first touch goes
        // through FailReset in normalized form.
        rc = FidoTimeoutNormalizer::NormalizeResetPresenceTimeout(rc);
        if (rc != 0) {
            CancelQuietly(session.get());
            return FailReset(rc);
        }

        // Checked between the touches, so a cancellation after the first touch never reaches the
        // reset.
        throwIfCancelled();
        report("Reset.Progress.TouchSecond");
        logger_->info("FactoryReset Touch2/Reset START timeoutMs={Timeout}", fmt::arg("Timeout", kResetTimeoutMs));
        started = SteadyClock::now();
        rc = session->Reset(kResetTimeoutMs, token);
        logger_->info("FactoryReset Touch2/Reset END elapsedMs={Elapsed} rc={Rc}",
                      fmt::arg("Elapsed", ElapsedMs(started)), fmt::arg("Rc", rc));
        // A reset the key reported as done is reported as done, even when
        // cancellation was asked for meanwhile.
        if (rc != 0) {
            CancelQuietly(session.get());
            if (rc == NativeCode::KeepaliveCancel || token.stop_requested()) {
                return FidoResult::Fail(NativeCode::KeepaliveCancel);
            }
            return FailReset(rc);
        }
        logger_->info("雙觸碰重置成功：{Path}", fmt::arg("Path", path));
        return FidoResult::Success();
    } catch (const OperationCanceledException&) {
        // The session is cancelled, then the exception is rethrown, so cancellation reaches the
        // caller through the future.
        CancelQuietly(session.get());
        throw;
    } catch (const FidoException& e) {
        CancelQuietly(session.get());
        logger_->error("雙觸碰重置 FidoException，Path={Path}\n{Exception}", fmt::arg("Path", path),
                       fmt::arg("Exception", ExceptionFullText(e)));
        // A native failure returns a normalized failed result instead of throwing.
        return FailReset(e.NativeCode());
    } catch (const std::exception& e) {
        CancelQuietly(session.get());
        logger_->error("雙觸碰重置發生例外，Path={Path}\n{Exception}", fmt::arg("Path", path),
                       fmt::arg("Exception", ExceptionFullText(e)));
        return FidoResult::Fail(e);
    }
}

// ---- pending rewrite ----

FidoResetService::PendingRewrite::PendingRewrite(Logger logger, std::string path,
                                                 std::unique_ptr<IFidoDeviceSession> session,
                                                 std::unique_ptr<TavixResetter> resetter, EvpPkeyPtr resetKey,
                                                 std::shared_ptr<ProgressSink> sink)
    : logger_(std::move(logger)),
      path_(std::move(path)),
      session_(std::move(session)),
      resetter_(std::move(resetter)),
      resetKey_(std::move(resetKey)),
      sink_(std::move(sink)) {}

// RetryAsync holds a shared_ptr to this object while it runs, so destruction cannot overlap a
// retry and needs no gate.
FidoResetService::PendingRewrite::~PendingRewrite() { DisposeCore(); }

void FidoResetService::PendingRewrite::AcquireGate(std::stop_token token) {
    std::unique_lock lock(gateMutex_);
    // The wait ends when the gate is free or stop is requested. If stop wins while the gate is
    // still held, the predicate is false and the call is cancelled.
    if (!gateFree_.wait(lock, token, [this] { return !gateHeld_; })) {
        throw OperationCanceledException();
    }
    gateHeld_ = true;
}

void FidoResetService::PendingRewrite::ReleaseGate() noexcept {
    {
        std::lock_guard lock(gateMutex_);
        gateHeld_ = false;
    }
    // Waiters are woken after the lock is released; notify_all lets any of them take the gate.
    gateFree_.notify_all();
}

void FidoResetService::PendingRewrite::DisposeCore() noexcept {
    // disposed_ makes the call idempotent: DoRetry and Dispose may already have run it before the
    // destructor does.
    if (disposed_) {
        return;
    }
    disposed_ = true;
    try {
        // Wrapped in try because the method is noexcept and the registry update must not escape.
        if (resetter_ && resetter_->CanRetry()) {
            // The key was left blank: not a Tavix key until it is rescued.
            TavixKeyRegistry::Set(path_, TavixKeyStatus::NotTavixKey);
        }
    } catch (...) {
    }
    // Same order as DoTavixReset: the resetter, which uses the session, goes before it, then
    // pending work is cancelled and the session disposed.
    resetter_.reset();
    CancelQuietly(session_.get());
    DisposeQuietly(session_);  // releases the device gate
    session_.reset();
    resetKey_.reset();
    sink_.reset();
}

void FidoResetService::PendingRewrite::Dispose() {
    // An empty token makes Dispose wait, without cancellation, for any running retry to finish.
    AcquireGate({});
    DisposeCore();
    ReleaseGate();
}

std::future<ResetOutcome> FidoResetService::PendingRewrite::RetryAsync(ProgressReporter progress,
                                                                        std::stop_token token) {
    // shared_from_this keeps the object alive for the whole retry even if the caller drops its
    // pointer; this works because the object was created by make_shared.
    return RunServiceOperation(token, [self = shared_from_this(), progress = std::move(progress), token] {
        return self->DoRetry(progress, token);
    });
}

ResetOutcome FidoResetService::PendingRewrite::DoRetry(ProgressReporter progress, std::stop_token token) {
    AcquireGate(token);
    struct Release {
        PendingRewrite& self;
        ~Release() { self.ReleaseGate(); }
    } release{*this};

    // Tested only after taking the gate, since a Dispose may have completed while this call
    // waited.
    if (disposed_) {
        throw ObjectDisposedException("FidoResetService.PendingRewrite");
    }
    // The receiver is set for this retry and cleared after a failure, so later reports do not
    // reach a caller that has moved on.
    sink_->SetReceiver(std::move(progress));
    Registration registration = RegisterCancel(*session_, token);
    try {
        resetter_->RetryReprovision(resetKey_.get(), token);
    } catch (const TavixResetException& e) {
        registration.reset();
        sink_->SetReceiver(nullptr);
        // When still retryable, the same object is returned as Pending so the caller can try
        // again.
        const bool canRetry = resetter_->CanRetry();
        logger_->warn("重試重新寫入 TAVIX key 標記失敗，canRetry={CanRetry}\n{Exception}",
                      fmt::arg("CanRetry", canRetry), fmt::arg("Exception", ExceptionFullText(e)));
        if (canRetry) {
            return Failure(e, shared_from_this());
        }
        // DisposeCore only marks the key when CanRetry is true, so a final failure sets
        // NotTavixKey here before disposing.
        TavixKeyRegistry::Set(path_, TavixKeyStatus::NotTavixKey);
        DisposeCore();
        return Failure(e, nullptr);
    } catch (...) {
        // Any other exception leaves the object intact for another retry or Dispose and propagates
        // to the caller.
        registration.reset();
        sink_->SetReceiver(nullptr);
        throw;
    }
    registration.reset();
    TavixKeyRegistry::Set(path_, TavixKeyStatus::Verified);
    logger_->info("重試重新寫入 TAVIX key 標記成功");
    // Disposal releases the session after success, so a further retry throws
    // ObjectDisposedException.
    DisposeCore();
    return Succeeded();
}

}  // namespace tavix
