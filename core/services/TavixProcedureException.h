#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace tavix {

// A failure of a procedure that reads or writes the maker's credentials: its
// kind, whether the key was changed on the way, and the libfido2 status.
template <typename Kind>
class TavixProcedureException : public std::runtime_error {
public:
    TavixProcedureException(Kind error, const std::string& message, bool cardModified, std::int32_t nativeCode,
                            std::exception_ptr inner = nullptr)
        : std::runtime_error(message),
          error_(error),
          cardModified_(cardModified),
          nativeCode_(nativeCode),
          inner_(std::move(inner)) {}

    Kind Error() const noexcept { return error_; }
    // The key was changed on the way to this failure (erased, or written to).
    bool CardModified() const noexcept { return cardModified_; }
    // The libfido2 status, or 0.
    std::int32_t NativeCode() const noexcept { return nativeCode_; }
    const std::exception_ptr& Inner() const noexcept { return inner_; }

private:
    Kind error_;
    bool cardModified_;
    std::int32_t nativeCode_;
    std::exception_ptr inner_;
};

}  // namespace tavix
