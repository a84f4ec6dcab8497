#pragma once

// A cover image as the artwork service handles it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvin {

// The most bytes of a cover that are downloaded or uploaded.
inline constexpr std::size_t MAX_COVER_BYTES = 2097152;

// A cover decoded from a data URL: an "image/..." type and 1 to
// MAX_COVER_BYTES bytes.
struct CoverImage {
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
};

}  // namespace tolvin
