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

// Unicode white space (the Zs, Zl and Zp categories, tab to carriage return, and U+0085).
bool IsWhiteSpace(char32_t codePoint) noexcept;

}  // namespace tavix::utf8
