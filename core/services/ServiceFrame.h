#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>

#include "abstractions/FidoErrors.h"
#include "abstractions/IFidoDevice.h"

namespace tavix {

// The end of one key-service operation.
struct FidoResult {
    bool IsSuccess = true;
    FidoNativeError Error = FidoNativeError::Ok;
    std::string UserMessage;
    std::optional<std::string> TechnicalDetail;

    static FidoResult Success() { return {}; }
    // Kind and user text of the code; the detail, or libfido2's text for the
    // code when none is given.
    static FidoResult Fail(std::int32_t code, std::optional<std::string> detail = std::nullopt);
    // Kind Unknown, "操作發生例外：" + the message, the full text as detail.
    static FidoResult Fail(const std::exception& e);
    // The same for the exception being handled.
    static FidoResult FailFromCurrentException();
};

// A result with a value (T's default on failure).
template <typename T>
struct FidoResultOf {
    bool IsSuccess = true;
    FidoNativeError Error = FidoNativeError::Ok;
    std::string UserMessage;
    std::optional<std::string> TechnicalDetail;
    T Value{};

    static FidoResultOf Success(T value) {
        FidoResultOf result;
        result.Value = std::move(value);
        return result;
    }
    static FidoResultOf From(const FidoResult& failure) {
        FidoResultOf result;
        result.IsSuccess = failure.IsSuccess;
        result.Error = failure.Error;
        result.UserMessage = failure.UserMessage;
        result.TechnicalDetail = failure.TechnicalDetail;
        return result;
    }
    static FidoResultOf Fail(std::int32_t code, std::optional<std::string> detail = std::nullopt) {
        return From(FidoResult::Fail(code, std::move(detail)));
    }
    static FidoResultOf Fail(const std::exception& e) { return From(FidoResult::Fail(e)); }
};

// What a cancelled operation ends with when it lets cancellation pass.
class OperationCanceledException : public std::runtime_error {
public:
    OperationCanceledException() : std::runtime_error("The operation was canceled.") {}
};

using Logger = std::shared_ptr<spdlog::logger>;

// A logger that discards everything (the C interface runs the services with it).
inline Logger NullLogger(const std::string& category) {
    return std::make_shared<spdlog::logger>(category, std::make_shared<spdlog::sinks::null_sink_mt>());
}

// Disposes a session on every path; a failing disposal is ignored.
inline void DisposeQuietly(std::unique_ptr<IFidoDeviceSession>& session) noexcept {
    if (session) {
        try {
            session->Dispose();
        } catch (...) {
        }
    }
}

// While it lives, cancelling the token aborts the session's pending request.
// Destroy it before disposing the session: its destructor waits for a
// callback that is running.
class CancelRegistration {
public:
    CancelRegistration(std::stop_token token, IFidoDeviceSession& session) {
        if (token.stop_possible()) {
            callback_.emplace(std::move(token), [&session]() noexcept {
                try {
                    session.CancelPending();
                } catch (...) {
                }
            });
        }
    }

private:
    std::optional<std::stop_callback<std::function<void()>>> callback_;
};

// Starts worker on its own thread and returns its future. A token that is
// already cancelled gives a cancelled future and the worker never runs.
template <typename Worker>
auto RunServiceOperation(std::stop_token token, Worker worker) -> std::future<decltype(worker())> {
    using Result = decltype(worker());
    if (token.stop_requested()) {
        std::promise<Result> cancelled;
        cancelled.set_exception(std::make_exception_ptr(OperationCanceledException()));
        return cancelled.get_future();
    }
    return std::async(std::launch::async, std::move(worker));
}

}  // namespace tavix
