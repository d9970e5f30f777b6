#pragma once
// Small UTF-8 text helpers shared by the parsers of outside input.

#include <cstdint>
#include <string>
#include <vector>

namespace noru {

// Drops every invalid UTF-8 sequence (overlong forms, surrogates, > U+10FFFF, stray or
// truncated bytes), keeping the valid text around it.
std::string utf8_sanitize(const std::string& bytes);
// True when the text is valid UTF-8.
bool utf8_valid(const std::string& bytes);
// Trims white space at both ends: ASCII blanks and controls \t \n \v \f \r, \x1c-\x1f, and
// the Unicode spaces (U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). Expects valid UTF-8; other bytes are left alone.
std::string trim(const std::string& text);
// ASCII-only lower-casing (commands and keys are ASCII).
std::string lower_ascii(std::string text);
// Splits at every occurrence of `sep` (an empty text gives one empty piece).
std::vector<std::string> split(const std::string& text, char sep);
// Splits into lines at LF, CR, CR LF, \v, \f, \x1c, \x1d, \x1e, U+0085, U+2028 and U+2029;
// a final line end does not add an empty line.
std::vector<std::string> split_lines(const std::string& text);
// Decodes the code point at `i` and moves `i` past it: true for a valid sequence; false when
// the bytes there are invalid, `i` then moved past the invalid part.
bool utf8_next(const std::string& text, size_t& i, uint32_t& cp);
bool starts_with(const std::string& text, const std::string& prefix);

}  // namespace noru
