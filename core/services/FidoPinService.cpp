/*
 * Sets or changes a key's PIN and reads its PIN retry count. Each operation opens its own session
 * on the given path with a wait of -1. A nonzero device code or a caught exception becomes a
 * failed result instead of a throw. Each operation logs the outcome and disposes the session
 * before returning, and the Async wrappers run these operations through RunServiceOperation.
 */
#include "services/FidoPinService.h"

#include <fmt/format.h>

#include "abstractions/ExceptionText.h"

namespace tavix {

FidoPinService::FidoPinService(Logger logger, std::shared_ptr<IFidoDeviceSessionFactory> sessionFactory)
    : logger_(std::move(logger)), sessionFactory_(std::move(sessionFactory)) {}

std::future<FidoResult> FidoPinService::SetPinAsync(std::string path, const SecurePin& newPin, std::stop_token token) {
    // The PIN is captured by reference, so the caller must keep newPin alive until the future
    // completes; path is moved into the lambda.
    return RunServiceOperation(token, [this, path = std::move(path), &newPin] {
        return DoSetOrChangePin(path, newPin, nullptr);
    });
}

std::future<FidoResult> FidoPinService::ChangePinAsync(std::string path, const SecurePin& currentPin,
                                                       const SecurePin& newPin, std::stop_token token) {
    // Both PINs are captured by reference and must outlive the future.
    return RunServiceOperation(token, [this, path = std::move(path), &currentPin, &newPin] {
        return DoSetOrChangePin(path, newPin, &currentPin);
    });
}

std::future<FidoResultOf<std::int32_t>> FidoPinService::GetRetryCountAsync(std::string path, std::stop_token token) {
    return RunServiceOperation(token, [this, path = std::move(path)] { return DoGetRetryCount(path); });
}

FidoResult FidoPinService::DoSetOrChangePin(const std::string& path, const SecurePin& newPin,
                                            const SecurePin* currentPin) {
    // A null currentPin means setting a first PIN; otherwise the current PIN is sent for a change.
    // The op name appears only in the success log.
    const char* op = currentPin == nullptr ? "SetPin" : "ChangePin";
    std::unique_ptr<IFidoDeviceSession> session;
    FidoResult result;
    try {
        session = sessionFactory_->Open(path, -1);
        const std::int32_t code = session->SetPin(newPin, currentPin);
        // Zero is success; any other code is handed back as the failure code.
        if (code != 0) {
            logger_->warn("fido_dev_set_pin 回傳 {Code} 裝置 {Path}", fmt::arg("Code", code), fmt::arg("Path", path));
            result = FidoResult::Fail(code);
        } else {
            logger_->info("PIN 操作成功（{Op}）裝置 {Path}", fmt::arg("Op", op), fmt::arg("Path", path));
            result = FidoResult::Success();
        }
    } catch (const FidoException& e) {
        logger_->error("PIN 操作（native）失敗，裝置 {Path}\n{Exception}", fmt::arg("Path", path),
                       fmt::arg("Exception", ExceptionFullText(e)));
        // A native failure carries the library's own code, while any other exception is wrapped as
        // it is.
        result = FidoResult::Fail(e.NativeCode());
    } catch (const std::exception& e) {
        logger_->error("PIN 操作發生例外，裝置 {Path}\n{Exception}", fmt::arg("Path", path),
                       fmt::arg("Exception", ExceptionFullText(e)));
        result = FidoResult::Fail(e);
    }
    // Runs after success and after both caught failure paths.
    DisposeQuietly(session);
    return result;
}

FidoResultOf<std::int32_t> FidoPinService::DoGetRetryCount(const std::string& path) {
    std::unique_ptr<IFidoDeviceSession> session;
    FidoResultOf<std::int32_t> result;
    try {
        session = sessionFactory_->Open(path, -1);
        // retries is read only when the call returns zero.
        std::int32_t retries = 0;
        const std::int32_t code = session->GetRetryCount(retries);
        if (code != 0) {
            logger_->warn("fido_dev_get_retry_count 回傳 {Code} 裝置 {Path}", fmt::arg("Code", code),
                          fmt::arg("Path", path));
            result = FidoResultOf<std::int32_t>::Fail(code);
        } else {
            result = FidoResultOf<std::int32_t>::Success(retries);
        }
    } catch (const FidoException& e) {
        logger_->error("GetRetryCount（native）失敗，裝置 {Path}\n{Exception}", fmt::arg("Path", path),
                       fmt::arg("Exception", ExceptionFullText(e)));
        result = FidoResultOf<std::int32_t>::Fail(e.NativeCode());
    } catch (const std::exception& e) {
        logger_->error("GetRetryCount 發生例外，裝置 {Path}\n{Exception}", fmt::arg("Path", path),
                       fmt::arg("Exception", ExceptionFullText(e)));
        result = FidoResultOf<std::int32_t>::Fail(e);
    }
    DisposeQuietly(session);
    return result;
}

}  // namespace tavix
