#pragma once

// Unicode helpers over UTF-8 text. The only code that knows ICU.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvin::unicode {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Removes characters with the White_Space property from both ends.
std::string trim(std::string_view text);

// Full lower-case mapping (one character may become several).
std::string to_lower(std::string_view text);

// Number of code points. Invalid sequences count one per replaced unit.
std::size_t char_count(std::string_view text);

// The first `count` code points (the whole text when it is shorter).
std::string take_chars(std::string_view text, std::size_t count);

// Length in UTF-16 code units, as JavaScript counts a string: two for a code
// point outside the Basic Multilingual Plane, one for any other. Invalid
// sequences count one per replaced unit.
std::size_t utf16_length(std::string_view text);

// The longest start of whole code points whose UTF-16 length is at most
// `units`: a character that needs a surrogate pair is never split.
std::string take_utf16_units(std::string_view text, std::size_t units);

// Calls f(code point) for each code point of well-formed text.
template <typename F>
void for_each_code_point(std::string_view text, F&& f);

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
// General categories Nd, Nl or No.
bool is_numeric(char32_t c);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Decodes the code point at `pos`, advancing it; U+FFFD for a bad sequence.
char32_t decode_at(std::string_view text, std::size_t& pos);

template <typename F>
void for_each_code_point(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) f(decode_at(text, pos));
}

}  // namespace tolvin::unicode
