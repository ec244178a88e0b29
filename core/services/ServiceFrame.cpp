/*
 * Builds the failure results of key-service operations. A native status code is mapped to an error
 * kind and user text, and an exception becomes an Unknown failure that carries its message and
 * full text.
 */
#include "services/ServiceFrame.h"

#include "abstractions/ExceptionText.h"

namespace tavix {

FidoResult FidoResult::Fail(std::int32_t code, std::optional<std::string> detail) {
    auto [message, kind] = FidoErrorMapper::Map(code);
    FidoResult result;
    result.IsSuccess = false;
    result.Error = kind;
    result.UserMessage = std::move(message);
    // A detail that is given takes precedence. Otherwise the detail is libfido2's text for the
    // code, so this overload always fills TechnicalDetail.
    result.TechnicalDetail = detail ? std::move(detail) : std::optional<std::string>(FidoErrorText::GetErrorString(code));
    return result;
}

FidoResult FidoResult::Fail(const std::exception& e) {
    FidoResult result;
    result.IsSuccess = false;
    result.Error = FidoNativeError::Unknown;
    result.UserMessage = std::string("操作發生例外：") + e.what();
    result.TechnicalDetail = ExceptionFullText(e);
    return result;
}

FidoResult FidoResult::FailFromCurrentException() {
    try {
        // Rethrowing the exception in flight lets the catch clauses sort it by type. A bare throw
        // outside a handler calls std::terminate, so this must be called from inside a catch
        // block.
        throw;
    } catch (const std::exception& e) {
        return Fail(e);
    } catch (...) {
        // An exception not derived from std::exception has no message, so fixed text fills both
        // fields.
        FidoResult result;
        result.IsSuccess = false;
        result.Error = FidoNativeError::Unknown;
        result.UserMessage = "操作發生例外：unknown exception";
        result.TechnicalDetail = "unknown exception";
        return result;
    }
}

}  // namespace tavix
