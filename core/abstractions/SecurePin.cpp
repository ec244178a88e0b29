/*
 * Builds a PIN holder by re-encoding caller bytes into a buffer that wipes itself. The bytes pass
 * through a scratch buffer sized for the worst case and then into one of the exact length. The
 * holder hands the PIN out again only as a NUL-terminated copy.
 */
#include "abstractions/SecurePin.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "abstractions/Utf8.h"

namespace tavix {

SecurePin::SecurePin(SecureBytes utf8) : utf8_(std::move(utf8)) {}

SecurePin SecurePin::FromUtf8Bytes(const std::uint8_t* bytes, std::int32_t count) {
    if (bytes == nullptr || count <= 0) {
        return SecurePin();
    }
    const auto n = static_cast<std::size_t>(count);
    // Worst case every byte becomes U+FFFD (three bytes).
    SecureBytes scratch(n * 3);
    const std::string_view text(reinterpret_cast<const char*>(bytes), n);
    std::size_t out = 0;
    std::size_t pos = 0;
    while (pos < n) {
        const std::size_t start = pos;
        // Next returns U+FFFD both for an ill-formed run and for a genuine EF BF BD, and writing
        // the three replacement bytes gives the same output in either case. Example: C3 28 becomes
        // EF BF BD followed by 28.
        if (utf8::Next(text, pos) == utf8::ReplacementCharacter) {
            static constexpr std::uint8_t kReplacement[] = {0xEF, 0xBF, 0xBD};
            std::memcpy(scratch.data() + out, kReplacement, sizeof kReplacement);
            out += sizeof kReplacement;
        } else {
            // Well-formed: the bytes stand as they are, with no text copy.
            std::memcpy(scratch.data() + out, bytes + start, pos - start);
            out += pos - start;
        }
    }
    SecureBytes exact(out);
    std::memcpy(exact.data(), scratch.data(), out);
    return SecurePin(std::move(exact));  // scratch wipes itself here
}

std::optional<SecureBytes> SecurePin::ToUtf8NullTerminated() const {
    if (IsEmpty()) {
        return std::nullopt;
    }
    // SecureBytes value-initialises its bytes, so the extra last byte is already the zero
    // terminator.
    SecureBytes result(utf8_.size() + 1);
    std::memcpy(result.data(), utf8_.data(), utf8_.size());
    return result;
}

}  // namespace tavix
