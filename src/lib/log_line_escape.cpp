#include "lib/log_line_escape.h"

#include <fmt/format.h>

#include <cstdint>

#include "platform/unicode.h"

namespace tolvin {

namespace {

bool needs_escape(char32_t code) {
  return code < 0x20 || code == '\\' || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

// The decoder's stand-in for a bad sequence, told apart from a real U+FFFD
// in the text.
bool is_bad_sequence(std::string_view text, std::size_t start, std::size_t end, char32_t code) {
  return code == U'\uFFFD' && text.substr(start, end - start) != "\xEF\xBF\xBD";
}

}  // namespace

std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    // The run of text that stays as it is, most of any record, is copied whole.
    std::size_t end = i;
    std::size_t next = i;
    char32_t code = 0;
    while (end < text.size()) {
      char c = text[end];
      if (c >= 0x20 && c < 0x7F && c != '\\') {
        ++end;
        continue;
      }
      next = end;
      code = unicode::decode_at(text, next);
      if (is_bad_sequence(text, end, next, code) || needs_escape(code)) break;
      end = next;
    }
    out.append(text.substr(i, end - i));
    i = end;
    if (i == text.size()) break;
    if (is_bad_sequence(text, i, next, code)) {
      for (; i < next; ++i) out += fmt::format("\\x{:02x}", static_cast<std::uint8_t>(text[i]));
      continue;
    }
    switch (code) {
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
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code));
    }
    i = next;
  }
  return out;
}

}  // namespace tolvin
