/*
 * Implements the UTF-8 helpers on top of ICU's macros, character properties and case mapping.
 * decode_at is the one decoder that the counting, slicing and trimming functions share. It always
 * advances pos and turns a bad sequence into U+FFFD, so every loop over the text ends and invalid
 * bytes are counted rather than rejected. Slices are cut at byte offsets that decode_at returned,
 * so they never split a code point. Only is_valid_utf8 reports ill-formed input, and to_lower
 * returns the text unchanged when ICU fails.
 */
#include "platform/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>

namespace tolvin::unicode {

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT gives a negative code point for an ill-formed sequence, so one bad sequence anywhere
    // makes the whole text invalid; empty text is valid.
    if (c < 0) return false;
  }
  return true;
}

char32_t decode_at(std::string_view text, std::size_t& pos) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c;
  // U8_NEXT moves i past the sequence even when it is ill-formed, so a caller looping until pos
  // reaches the size always makes progress.
  U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  uint8_t buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  // U8_APPEND flags a value it cannot encode, such as a surrogate or anything above U+10FFFF; the
  // UTF-8 bytes of U+FFFD are appended instead.
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_numeric(char32_t c) {
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Example: for "  a b\t" the first loop stops at byte 2 and the second leaves last_end at 5, after
// the b, giving "a b"; text that is all white space gives an empty string.
std::string trim(std::string_view text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  // Forward over leading white space.
  while (start < end) {
    std::size_t next = start;
    if (!is_white_space(decode_at(text, next))) break;
    start = next;
  }
  // Backward: find the end of the last non-space code point.
  std::size_t pos = start;
  std::size_t last_end = start;
  // Walks forward and records the byte after each non-space code point, so trailing white space is
  // dropped without decoding backwards.
  while (pos < end) {
    char32_t c = decode_at(text, pos);
    if (!is_white_space(c)) last_end = pos;
  }
  return std::string(text.substr(start, last_end - start));
}

std::string to_lower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can lengthen text, so 16 spare bytes are tried first; on U_BUFFER_OVERFLOW_ERROR,
  // n is the needed size and the second attempt uses exactly that.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  // Reached only if the second attempt still overflows; the text is then returned unchanged, as on
  // any ICU failure.
  return std::string(text);
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    decode_at(text, pos);
    ++n;
  }
  return n;
}

std::string take_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Stops after count code points or at the end, whichever comes first; pos is then the byte
  // length of the prefix.
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) decode_at(text, pos);
  return std::string(text.substr(0, pos));
}

std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < text.size()) n += U16_LENGTH(static_cast<UChar32>(decode_at(text, pos)));
  return n;
}

std::string take_utf16_units(std::string_view text, std::size_t units) {
  std::size_t pos = 0;
  std::size_t used = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    std::size_t width = U16_LENGTH(static_cast<UChar32>(decode_at(text, next)));
    // Example: for "a" followed by U+1F600 with units 2, the a uses 1 and the emoji would bring
    // the total to 3, so the loop stops and "a" is returned.
    if (used + width > units) break;
    used += width;
    pos = next;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace tolvin::unicode
