/*
 * Decodes and encodes UTF-8 one code point at a time. Next reads one sequence and reports
 * ill-formed input as U+FFFD. Sanitize, IsWellFormed and Printable each walk a text by calling
 * Next until every byte is consumed. Append writes a code point back out, and IsControl and
 * IsWhiteSpace classify decoded code points.
 */
#include "abstractions/Utf8.h"

#include <cstdint>

namespace tavix::utf8 {

char32_t Next(std::string_view text, std::size_t& pos) noexcept {
    // The caller guarantees pos < text.size(). pos moves past the lead byte before anything else,
    // so even a rejected lead consumes one byte.
    const auto lead = static_cast<std::uint8_t>(text[pos++]);
    if (lead < 0x80) {
        return lead;
    }

    // Continuation count and the allowed range of the first continuation byte,
    // which excludes overlong forms, surrogates and values beyond U+10FFFF.
    int continuation = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    char32_t value = 0;
    // Leads C0 and C1 could only start overlong two-byte forms, and F5 to FF lie beyond U+10FFFF,
    // so all of them fall to the final else.
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return ReplacementCharacter;
    }

    for (int i = 0; i < continuation; ++i) {
        if (pos >= text.size()) {
            return ReplacementCharacter;
        }
        const auto byte = static_cast<std::uint8_t>(text[pos]);
        // A rejected byte is not consumed, so the caller decodes it afresh as the start of the
        // next sequence; E0 80 therefore yields two U+FFFD, one for each byte.
        if (byte < low || byte > high) {
            return ReplacementCharacter;
        }
        // Example: E2 82 AC starts with value 0x2, becomes (0x2 << 6) | 0x02 = 0x82, then (0x82 <<
        // 6) | 0x2C = 0x20AC.
        value = (value << 6) | (byte & 0x3F);
        ++pos;
        // Only the first continuation byte has a narrowed range; every later one accepts 80 to BF.
        low = 0x80;
        high = 0xBF;
    }
    return value;
}

void Append(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = ReplacementCharacter;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Sanitize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        Append(out, Next(text, pos));
    }
    return out;
}

namespace {

// The code point at text[start..end) as Next decoded it, unless the sequence
// was ill-formed (an encoded U+FFFD stands for itself).
bool IsWellFormedAt(std::string_view text, std::size_t start, std::size_t end, char32_t cp) noexcept {
    // Next gives U+FFFD both for an ill-formed run and for the encoded character itself, so the
    // consumed bytes decide which case it was.
    return cp != ReplacementCharacter || text.substr(start, end - start) == "\xEF\xBF\xBD";
}

void AppendHex(std::string& out, const char* prefix, std::uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += prefix;
    // Prints the most significant digit first: with 4 digits the shifts are 12, 8, 4 and 0, so
    // 0x0A gives 000A.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out.push_back(kDigits[(value >> shift) & 0xF]);
    }
}

}  // namespace

bool IsWellFormed(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = Next(text, pos);
        if (!IsWellFormedAt(text, start, pos, cp)) {
            return false;
        }
    }
    return true;
}

bool IsControl(char32_t cp) noexcept { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = Next(text, pos);
        if (!IsWellFormedAt(text, start, pos, cp)) {
            // Each byte of the rejected run is shown on its own; for example, a lone FF becomes
            // \xFF.
            for (std::size_t i = start; i < pos; ++i) {
                AppendHex(out, "\\x", static_cast<std::uint8_t>(text[i]), 2);
            }
        } else if (IsControl(cp) || cp == 0x2028 || cp == 0x2029) {
            AppendHex(out, "\\u", static_cast<std::uint32_t>(cp), 4);
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

bool IsWhiteSpace(char32_t cp) noexcept {
    switch (cp) {
        case 0x20: case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x2000 && cp <= 0x200A);
    }
}

}  // namespace tavix::utf8
