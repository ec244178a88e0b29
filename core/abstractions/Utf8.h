#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavix::utf8 {

inline constexpr char32_t ReplacementCharacter = U'\uFFFD';

// Decodes the code point starting at text[pos] and advances pos past it. An
// ill-formed sequence yields U+FFFD and advances past its maximal valid prefix
// (at least one byte), so every byte of the input is consumed exactly once and
// nothing is read past the end. Requires pos < text.size().
char32_t Next(std::string_view text, std::size_t& pos) noexcept;

// The text with every ill-formed sequence replaced by U+FFFD.
std::string Sanitize(std::string_view text);

// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value
// beyond U+10FFFF).
void Append(std::string& out, char32_t codePoint);

// Whether the text holds only well-formed sequences.
bool IsWellFormed(std::string_view text) noexcept;

// Control characters (the Cc category: U+0000 to U+001F and U+007F to U+009F).
bool IsControl(char32_t codePoint) noexcept;

// The text made fit for one line of a message: every control character and
// line or paragraph separator becomes "\uXXXX", every byte of an ill-formed
// sequence "\xNN"; everything else stands as it is.
std::string Printable(std::string_view text);

// Unicode white space (the Zs, Zl and Zp categories, tab to carriage return, and U+0085).
bool IsWhiteSpace(char32_t codePoint) noexcept;

}  // namespace tavix::utf8
