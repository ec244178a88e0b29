#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tavix {

// Kinds of failure of the marker procedures (reading, reset and rewrite). The
// names are what the C interface reports and what the application's text keys
// are built from.
enum class TavixResetError : std::int32_t {
    NoTrustedKeys = 0,
    ResetKeyUnavailable = 1,
    ReadFailed = 2,
    NoMarker = 3,
    NotVerified = 4,
    ResetWindowExpired = 5,
    TouchTimeout = 6,
    Cancelled = 7,
    ResetFailed = 8,
    RewriteFailedRetryable = 9,
    RewriteFailed = 10,
};

// The kind's name ("ReadFailed"); "Unknown" for a value outside the enumeration.
std::string_view ToString(TavixResetError kind);

// A failure of reading or writing the maker's credentials.
class TavixResetException : public std::runtime_error {
public:
    TavixResetException(TavixResetError error, const std::string& message, bool cardModified,
                        std::int32_t nativeCode, std::exception_ptr inner = nullptr)
        : std::runtime_error(message),
          error_(error),
          cardModified_(cardModified),
          nativeCode_(nativeCode),
          inner_(std::move(inner)) {}

    TavixResetError Error() const noexcept { return error_; }
    // The key was changed on the way to this failure.
    bool CardModified() const noexcept { return cardModified_; }
    // The libfido2 status, or 0.
    std::int32_t NativeCode() const noexcept { return nativeCode_; }
    const std::exception_ptr& Inner() const noexcept { return inner_; }

private:
    TavixResetError error_;
    bool cardModified_;
    std::int32_t nativeCode_;
    std::exception_ptr inner_;
};

}  // namespace tavix
