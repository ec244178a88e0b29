/*
 * Unlocks a key by waiting for the user's touch, and under an enforced policy first inspects the
 * key's marker. VerifyTouchAsync hands DoVerify to RunServiceOperation. DoVerify opens a session,
 * ties the stop token to it, optionally reads the marker through TavixCard and records the verdict
 * in TavixKeyRegistry, then waits for a touch. Device failures come back inside the UnlockOutcome,
 * cancellation is thrown, and the session is disposed on every exit path.
 */
#include "services/FidoPresenceService.h"

#include <fmt/format.h>

#include <optional>

#include "abstractions/ExceptionText.h"
#include "services/TavixCard.h"
#include "services/TavixKeyRegistry.h"

namespace tavix {

std::string ToString(const UnlockOutcome& outcome) {
    return fmt::format("UnlockOutcome {{ Result = FidoResult {{ IsSuccess = {}, Error = {} }}, NotTavixKey = {}, IsSuccess = {} }}",
                       outcome.Result.IsSuccess, ToString(outcome.Result.Error), outcome.NotTavixKey,
                       outcome.IsSuccess());
}

FidoPresenceService::FidoPresenceService(Logger logger, std::shared_ptr<IFidoDeviceSessionFactory> sessionFactory,
                                         TavixResetPolicy policy)
    : logger_(std::move(logger)), sessionFactory_(std::move(sessionFactory)), policy_(std::move(policy)) {}

std::future<UnlockOutcome> FidoPresenceService::VerifyTouchAsync(std::string path, std::int32_t timeoutMs,
                                                                 std::stop_token token) {
    // The lambda captures this, so the service must outlive the returned future; path is moved in
    // and the token copied for DoVerify.
    return RunServiceOperation(token, [this, path = std::move(path), timeoutMs, token] {
        return DoVerify(path, timeoutMs, token);
    });
}

UnlockOutcome FidoPresenceService::DoVerify(const std::string& path, std::int32_t timeoutMs, std::stop_token token) {
    logger_->info("等待使用者觸碰裝置：{Path}（TAVIX key 標記強制={Enforced}）", fmt::arg("Path", path),
                  fmt::arg("Enforced", policy_.Enforced));
    // Checked before opening, so an already cancelled call never reaches the device.
    if (token.stop_requested()) {
        throw OperationCanceledException();
    }
    std::unique_ptr<IFidoDeviceSession> session;
    UnlockOutcome outcome;
    try {
        session = sessionFactory_->Open(path, -1);
        // Declared inside the try block, the registration is destroyed before any catch handler
        // runs, so the token is detached before the session is disposed.
        const CancelRegistration registration(token, *session);
        // An immediately invoked lambda lets each branch return early while sharing the catch
        // handlers and the single disposal below.
        outcome = [&]() -> UnlockOutcome {
            if (policy_.Enforced) {
                try {
                    TavixCard card(*session);
                    const TavixCardStatus status = card.Inspect(policy_.TrustedKeys, true, token);
                    // value_or(false) treats an unreadable (null) marker like an invalid one, so
                    // such a key is refused too.
                    if (status.MarkerValid.value_or(false)) {
                        TavixKeyRegistry::Set(path, TavixKeyStatus::Verified);
                        // When the inspection itself needed a touch, that touch counts as the
                        // unlock. Otherwise control falls through to WaitForTouch, so a valid
                        // marker read without touch still needs one.
                        if (status.NeededTouch) {
                            logger_->info("TAVIX key 標記驗證成功（含觸碰）：{Path}", fmt::arg("Path", path));
                            return {FidoResult::Success(), false};
                        }
                    } else {
                        TavixKeyRegistry::Set(path, TavixKeyStatus::NotTavixKey);
                        const std::string valid =
                            status.MarkerValid ? (*status.MarkerValid ? "True" : "False") : "null";
                        logger_->warn("不是 TAVIX key（A={A} M={M} valid={Valid}），拒絕使用：{Path}",
                                      fmt::arg("A", status.CountA), fmt::arg("M", status.CountM),
                                      fmt::arg("Valid", valid), fmt::arg("Path", path));
                        // Result is Success but NotTavixKey is set, so IsSuccess() is false and
                        // the caller can tell a refusal from a device error.
                        return {FidoResult::Success(), true};
                    }
                } catch (const TavixResetException& e) {
                    // Rethrown as OperationCanceledException so it escapes the outer handler
                    // instead of becoming a failed outcome.
                    if (e.Error() == TavixResetError::Cancelled) {
                        throw OperationCanceledException();
                    }
                    logger_->warn("讀取 TAVIX key 標記失敗，Path={Path}\n{Exception}", fmt::arg("Path", path),
                                  fmt::arg("Exception", ExceptionFullText(e)));
                    // A native code of 0 would read as success, so it is replaced with
                    // NativeCode::Internal.
                    return {FidoResult::Fail(e.NativeCode() != 0 ? e.NativeCode() : NativeCode::Internal), false};
                }
            }
            const std::int32_t rc = session->WaitForTouch(timeoutMs, token);
            if (rc == 0) {
                logger_->info("觸碰驗證成功：{Path}", fmt::arg("Path", path));
                return {FidoResult::Success(), false};
            }
            logger_->warn("觸碰驗證失敗，rc={Rc}，Path={Path}", fmt::arg("Rc", rc), fmt::arg("Path", path));
            return {FidoResult::Fail(rc), false};
        }();
    } catch (const OperationCanceledException&) {
        // The rethrow skips the disposal at the end, so the session is released here first.
        DisposeQuietly(session);
        throw;
    } catch (const FidoException& e) {
        logger_->error("觸碰驗證 native 失敗，Path={Path}\n{Exception}", fmt::arg("Path", path),
                       fmt::arg("Exception", ExceptionFullText(e)));
        outcome = {FidoResult::Fail(e.NativeCode()), false};
    } catch (const std::exception& e) {
        logger_->error("觸碰驗證例外，Path={Path}\n{Exception}", fmt::arg("Path", path),
                       fmt::arg("Exception", ExceptionFullText(e)));
        outcome = {FidoResult::Fail(e), false};
    }
    DisposeQuietly(session);
    return outcome;
}

}  // namespace tavix
