#pragma once

// Turns the active media session into Discord's listening activity.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/media_session.h"

namespace tolvin {

inline constexpr std::size_t DETAILS_MAX_CHARS = 110;
inline constexpr std::size_t LARGE_TEXT_MAX_CHARS = 120;
inline constexpr std::size_t ARTWORK_URL_MAX_BYTES = 256;
// Discord refuses a whole activity whose text fields (details, state and the
// image texts) are outside 2..128 long, or whose button link is longer than
// 512. It measures them as JavaScript strings, in UTF-16 code units: an emoji
// or another character outside the Basic Multilingual Plane counts two.
inline constexpr std::size_t TEXT_FIELD_MAX_UNITS = 128;
inline constexpr std::size_t TEXT_FIELD_MIN_UNITS = 2;
inline constexpr std::size_t BUTTON_URL_MAX_UNITS = 512;

// The activity for `session` at wall-clock time `now` (Unix ms); nothing when
// the session has neither title nor artist, meaning the presence is cleared.
std::optional<nlohmann::json> build_activity(const MediaSession& session, std::uint64_t now);

// The web host of a known player, from its source name (trimmed, lower-cased,
// whole-name match); nothing for any other name.
std::optional<std::string> site_for_source(std::string_view source_name);

// At most `limit` code points; a longer text is cut and "…" appended.
std::string truncate_chars(std::string_view text, std::size_t limit);

// `text` within Discord's text field limits, in UTF-16 units: a longer one
// than TEXT_FIELD_MAX_UNITS is cut between whole characters to at most one
// unit less and "…" appended, a shorter one than TEXT_FIELD_MIN_UNITS is
// filled up with zero-width spaces, which show nothing, so it reads the same.
std::string fit_text_field(std::string_view text);

// `head` followed by `tail`, fitted like fit_text_field, but a cut falls in
// `head` only, so `tail` stays whole; when `tail` alone leaves no room, the
// whole text is cut instead.
std::string fit_text_field(std::string_view head, std::string_view tail);

// The address of the site's icon at a public favicon service.
std::string favicon_url(std::string_view site);

}  // namespace tolvin
