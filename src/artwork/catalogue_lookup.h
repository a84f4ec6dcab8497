#pragma once

// Cover and track-page search in public music catalogues: iTunes, then
// Deezer, then SoundCloud. Hits, and misses that every service asked answered,
// are cached per search text; search sequences start at least LOOKUP_SPACING
// apart.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "state/artwork_records.h"

namespace tolvin {

struct AppState;

inline constexpr std::chrono::seconds LOOKUP_SPACING{1};

inline constexpr std::string_view ITUNES_SEARCH_URL = "https://itunes.apple.com/search";
inline constexpr std::string_view DEEZER_SEARCH_URL = "https://api.deezer.com/search";
inline constexpr std::string_view SOUNDCLOUD_SEARCH_URL = "https://api-v2.soundcloud.com/search/tracks";

// The client id supplied when the program was built; empty skips SoundCloud.
std::string_view soundcloud_client_id();

// Blocks for the spacing and the searches. Never fails: nothing found and
// every failure give nothing.
std::optional<CoverHit> lookup_cover(AppState& state, std::string_view artist, std::string_view title);
std::optional<CoverHit> lookup_cover(AppState& state, std::string_view artist, std::string_view title,
                                     std::string_view soundcloud_id);

// Every non-overlapping occurrence, scanned from the left.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace tolvin
