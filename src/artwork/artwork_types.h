#pragma once

// Records the artwork caches hold.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace tolvin {

// The most bytes of a cover that are downloaded or uploaded.
inline constexpr std::size_t MAX_COVER_BYTES = 2097152;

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

// A cover decoded from a data URL: an "image/..." type and 1 to
// MAX_COVER_BYTES bytes.
struct CoverImage {
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
};

}  // namespace tolvin
