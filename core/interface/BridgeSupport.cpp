/*
 * Converts between C interface arguments and core values. Texts are read into sanitised
 * std::strings. PIN buffers are read into SecurePin holders, with the caller's bytes zeroed.
 * Results are returned as malloc'd NUL-terminated blocks, which the interface's release function
 * frees.
 */
#include "interface/BridgeSupport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "abstractions/Utf8.h"

namespace tavix {

char* BridgeSupport::AllocUtf8(std::string_view text) {
    // Documents are 7-bit ASCII; only other texts need the check.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    const std::string sanitized = ascii ? std::string() : utf8::Sanitize(text);
    const std::string_view utf8 = ascii ? text : std::string_view(sanitized);
    // The block comes from malloc rather than new because the interface releases it with free.
    auto* block = static_cast<char*>(std::malloc(utf8.size() + 1));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(block, utf8.data(), utf8.size());
    block[utf8.size()] = '\0';
    return block;
}

std::string BridgeSupport::ReadRequiredUtf8(const char* text, const char* paramName) {
    if (text == nullptr) {
        throw ArgumentNullException(paramName);
    }
    return utf8::Sanitize(text);
}

std::string BridgeSupport::ReadOptionalUtf8(const char* text) {
    return text == nullptr ? std::string() : utf8::Sanitize(text);
}

std::optional<SecurePin> BridgeSupport::ReadPinAndZero(char* pin) {
    if (pin == nullptr) {
        return std::nullopt;
    }
    const std::size_t length = std::strlen(pin);
    // The caller's bytes are cleared whatever happens below.
    struct Wipe {
        char* bytes;
        std::size_t length;
        // Runs on each return and on the throw below, after FromUtf8Bytes has copied the bytes
        // into its own buffer.
        ~Wipe() { explicit_bzero(bytes, length); }
    } wipe{pin, length};
    if (length == 0) {
        return SecurePin();
    }
    // The length must fit the int32_t count taken by FromUtf8Bytes, so longer input is refused
    // rather than truncated.
    if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("PIN argument is longer than 2147483647 bytes");
    }
    return SecurePin::FromUtf8Bytes(reinterpret_cast<const std::uint8_t*>(pin), static_cast<std::int32_t>(length));
}

BridgeResult BridgeSupport::ToBridgeResult(const FidoResult& result, std::optional<std::int32_t> retries) {
    BridgeResult document;
    document.Ok = result.IsSuccess;
    document.ErrorCode = std::string(ToString(result.Error));
    document.UserMessage = result.UserMessage;
    document.TechnicalDetail = result.TechnicalDetail;
    document.Retries = retries;
    return document;
}

}  // namespace tavix
