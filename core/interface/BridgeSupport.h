#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "abstractions/SecurePin.h"
#include "interface/BridgeDocuments.h"
#include "services/FormatError.h"
#include "services/ServiceFrame.h"

namespace tavix {

// A required argument was NULL.
class ArgumentNullException : public ArgumentError {
public:
    explicit ArgumentNullException(const std::string& paramName)
        : ArgumentError("Value cannot be null. (Parameter '" + paramName + "')", paramName) {}
};

// Reads the C interface's arguments and writes its results.
struct BridgeSupport {
    // A new malloc'd block holding the text (ill-formed UTF-8 replaced by
    // U+FFFD) and a NUL; throws std::bad_alloc when none can be had.
    static char* AllocUtf8(std::string_view text);

    // The text up to the first NUL, ill-formed UTF-8 replaced by U+FFFD.
    // NULL throws ArgumentNullException for paramName.
    static std::string ReadRequiredUtf8(const char* text, const char* paramName);
    // The same, with NULL read as the empty text.
    static std::string ReadOptionalUtf8(const char* text);

    // The PIN in a wiped holder, or none for NULL. Every byte before the NUL
    // is overwritten with zero on every path, also when reading fails.
    static std::optional<SecurePin> ReadPinAndZero(char* pin);

    // The document of a service result; retries only when given.
    static BridgeResult ToBridgeResult(const FidoResult& result, std::optional<std::int32_t> retries = std::nullopt);
};

}  // namespace tavix
