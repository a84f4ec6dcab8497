#include "lib/log_line_escape.h"

#include <fmt/format.h>

#include <cstdint>

namespace tolvin {

namespace {

// Length of the valid UTF-8 sequence at the start of `s` and its code point;
// length 0 when the first byte does not begin one (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF).
struct Decoded {
  std::size_t length;
  char32_t code;
};

Decoded decode(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t b0 = byte(0);
  if (b0 < 0x80) return {1, b0};
  std::size_t length;
  char32_t code, min;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {length, code};
}

bool needs_escape(char32_t code) {
  return code < 0x20 || code == '\\' || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

}  // namespace

std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    // The run of text that stays as it is, most of any record, is copied whole.
    std::size_t end = i;
    Decoded d{0, 0};
    while (end < text.size()) {
      char c = text[end];
      if (c >= 0x20 && c < 0x7F && c != '\\') {
        ++end;
        continue;
      }
      d = decode(text.substr(end));
      if (d.length == 0 || needs_escape(d.code)) break;
      end += d.length;
    }
    out.append(text.substr(i, end - i));
    i = end;
    if (i == text.size()) break;
    if (d.length == 0) {
      out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(text[i]));
      ++i;
      continue;
    }
    switch (d.code) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(d.code));
    }
    i += d.length;
  }
  return out;
}

}  // namespace tolvin
