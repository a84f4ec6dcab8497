#pragma once

// What the artwork caches of AppState hold, and their bounds.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace tolvin {

// The entries each artwork cache holds before an insert empties it.
inline constexpr std::size_t ARTWORK_CACHE_LIMIT = 256;

// How long a search or download that failed for a passing reason is not
// asked again: otherwise every message of the state pump would ask again and
// block it for the whole failing request, and the update channel would back
// up behind it.
inline constexpr std::chrono::seconds ARTWORK_RETRY_AFTER{60};

// What a catalogue gives for a track.
struct CoverHit {
  std::string artwork_url;
  std::optional<std::string> track_url;

  bool operator==(const CoverHit&) const = default;
};

// One upload attempt; no address after a failed one.
struct UploadEntry {
  std::optional<std::string> uploaded_url;
  Instant attempted_at;
};

}  // namespace tolvin
