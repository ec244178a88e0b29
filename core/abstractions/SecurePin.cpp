#include "abstractions/SecurePin.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tavix {

namespace {

// Length of the well-formed UTF-8 sequence at in[0..n), or 0 when the bytes
// there start an ill-formed one; `maximal` receives the length of the maximal
// ill-formed prefix (at least 1) in that case.
std::size_t ValidSequenceLength(const std::uint8_t* in, std::size_t n, std::size_t& maximal) {
    const std::uint8_t b0 = in[0];
    maximal = 1;
    if (b0 < 0x80) {
        return 1;
    }
    std::size_t need;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= n) {
            return 0;
        }
        const std::uint8_t lower = (i == 1) ? lo : 0x80;
        const std::uint8_t upper = (i == 1) ? hi : 0xBF;
        if (in[i] < lower || in[i] > upper) {
            return 0;
        }
        maximal = i + 1;
    }
    return need;
}

}  // namespace

SecurePin::SecurePin(SecureBytes utf8) : utf8_(std::move(utf8)) {}

SecurePin SecurePin::FromUtf8Bytes(const std::uint8_t* bytes, std::int32_t count) {
    if (bytes == nullptr || count <= 0) {
        return SecurePin();
    }
    const auto n = static_cast<std::size_t>(count);
    // Worst case every byte becomes U+FFFD (three bytes).
    SecureBytes scratch(n * 3);
    std::size_t out = 0;
    std::size_t i = 0;
    while (i < n) {
        std::size_t maximal = 1;
        const std::size_t len = ValidSequenceLength(bytes + i, n - i, maximal);
        if (len > 0) {
            std::memcpy(scratch.data() + out, bytes + i, len);
            out += len;
            i += len;
        } else {
            static constexpr std::uint8_t kReplacement[] = {0xEF, 0xBF, 0xBD};
            std::memcpy(scratch.data() + out, kReplacement, sizeof kReplacement);
            out += sizeof kReplacement;
            i += maximal;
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
    SecureBytes result(utf8_.size() + 1);
    std::memcpy(result.data(), utf8_.data(), utf8_.size());
    return result;
}

}  // namespace tavix
