/*
 * Normalises text so player titles can be compared with catalogue titles. normalize_title strips
 * bracketed remarks, cuts at the first cut marker and collapses white space. title_match_key
 * reduces text to lower-case letters and digits. titles_match runs both over each side before a
 * containment test. build_search_query and percent_encode build query text from an artist and a
 * title and escape it byte by byte.
 */
#include "artwork/title_match.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/unicode.h"

namespace tolvin {

namespace {

std::string normalize_title_anew(std::string_view title) {
  // Brackets are ASCII, so a byte walk never splits a character.
  std::string out;
  out.reserve(title.size());
  std::size_t depth = 0;
  for (char c : title) {
    // Nesting is counted, so "a (b [c]) d" keeps "a  d". A closer with no opener is dropped, and
    // an unclosed opener drops the rest of the title.
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      out += c;
    }
  }

  // ASCII lower-casing keeps every byte in place, so a position found in lowered is also valid in
  // out.
  std::string lowered = out;
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::size_t cut = std::string::npos;
  for (std::string_view marker : TITLE_CUT_MARKERS) cut = std::min(cut, lowered.find(marker));
  if (cut != std::string::npos) out.resize(cut);

  std::string result;
  result.reserve(out.size());
  std::string_view rest(out);
  std::size_t pos = 0;
  bool pending_space = false;
  while (pos < rest.size()) {
    std::size_t start = pos;
    char32_t c = unicode::decode_at(rest, pos);
    if (unicode::is_white_space(c)) {
      // A run of white space becomes one pending space, written only before a following character,
      // so leading and trailing runs vanish.
      pending_space = !result.empty();
      continue;
    }
    if (pending_space) {
      result += ' ';
      pending_space = false;
    }
    result.append(rest.substr(start, pos - start));
  }
  return result;
}

}  // namespace

std::string normalize_title(std::string_view title) {
  // Every update of a session asks again for the same title, several times;
  // each thread keeps its last answer.
  thread_local std::optional<std::pair<std::string, std::string>> last;
  // The cache compares by content, and the answer is copied out, so the next call may replace the
  // cache freely.
  if (!last || last->first != title) last.emplace(std::string(title), normalize_title_anew(title));
  return last->second;
}

std::string title_match_key(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = unicode::decode_at(text, pos);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') {
        key += static_cast<char>(c - 'A' + 'a');
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        key += static_cast<char>(c);
      }
      continue;
    }
    // ASCII punctuation and symbols were dropped above; here any other character that is neither a
    // letter nor a digit is dropped.
    if (!unicode::is_alphabetic(c) && !unicode::is_numeric(c)) continue;
    // One character at a time: its own mapping, with no context of its
    // neighbours.
    std::string one;
    unicode::append_utf8(one, c);
    key += unicode::to_lower(one);
  }
  return key;
}

bool titles_match(std::string_view a, std::string_view b) {
  std::string ka = title_match_key(normalize_title(a));
  std::string kb = title_match_key(normalize_title(b));
  // Keys shorter than two characters never match. Example: "Song (Live)" and "song ft. X" both
  // give the key "song", so they match.
  if (unicode::char_count(ka) < 2 || unicode::char_count(kb) < 2) return false;
  return ka == kb || kb.find(ka) != std::string::npos || ka.find(kb) != std::string::npos;
}

std::string build_search_query(std::string_view artist, std::string_view title) {
  std::string a = unicode::trim(artist);
  std::string t = normalize_title(title);
  if (a.empty()) return t;
  if (t.empty()) return a;
  return a + ' ' + t;
}

std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0x0F];
    }
  }
  return out;
}

}  // namespace tolvin
