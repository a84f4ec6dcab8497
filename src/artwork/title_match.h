#pragma once

// Text functions that bridge players' titles and catalogue titles. Pure; none
// fails.

#include <array>
#include <string>
#include <string_view>

namespace tolvin {

// Looked for in an ASCII-lower-cased copy of the title; each begins with a
// space, so it matches only after one.
inline constexpr std::array<std::string_view, 5> TITLE_CUT_MARKERS = {" feat", " ft.", " ft ", " - official",
                                                                      " | "};

// Drops bracketed remarks, cuts at the first marker, collapses white space.
std::string normalize_title(std::string_view title);

// Only letters and numbers, each in its full lower-case form.
std::string title_match_key(std::string_view text);

// Keys of at least two characters where one contains the other. Symmetric.
bool titles_match(std::string_view a, std::string_view b);

// Trimmed artist and normalised title, the non-empty ones joined by a space.
std::string build_search_query(std::string_view artist, std::string_view title);

// RFC 3986 unreserved bytes kept, every other byte as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace tolvin
