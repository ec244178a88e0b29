#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tavix {

// Malformed input (authenticator data, CBOR, DER). The message is the whole
// text shown to callers; it names no offset.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A caller passed an argument the operation cannot work with.
class ArgumentError : public std::invalid_argument {
public:
    ArgumentError(const std::string& message, std::string paramName)
        : std::invalid_argument(message), paramName_(std::move(paramName)) {}
    const std::string& ParamName() const noexcept { return paramName_; }

private:
    std::string paramName_;
};

}  // namespace tavix
