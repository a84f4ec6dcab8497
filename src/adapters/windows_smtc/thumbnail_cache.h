#pragma once

// Session covers as data: URLs, cached per session and track so that an
// unchanged track is not read again on every pass.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bounded_cache.h"
#include "platform/media_sessions.h"

namespace tolvin::adapters::windows_smtc {

inline constexpr std::size_t THUMBNAIL_CACHE_LIMIT = 16;
inline constexpr std::uint64_t MAX_THUMBNAIL_BYTES = 8'388'608;
inline constexpr std::string_view DEFAULT_THUMBNAIL_TYPE = "image/jpeg";

// "{id}|{title}|{artist}", absent texts empty, nothing escaped.
std::string thumbnail_key(std::string_view session_id, const std::optional<std::string>& title,
                          const std::optional<std::string>& artist);

// At most THUMBNAIL_CACHE_LIMIT entries and DATA_URL_CACHE_BYTES of keys and
// URLs: a store that finds the map full empties it first.
class ThumbnailCache {
 public:
  std::optional<std::string> lookup(const std::string& key) const;
  void store(const std::string& key, std::string url);
  std::size_t size() const;
  std::size_t bytes() const;

 private:
  BoundedCache<std::string, std::string> entries_{THUMBNAIL_CACHE_LIMIT, DATA_URL_CACHE_BYTES};
};

// The one cache of the process.
ThumbnailCache& thumbnail_cache();

// Reads the cover into "data:{type};base64,{bytes}" and stores it under the
// key; nothing (and no store) when there is no usable thumbnail.
std::optional<std::string> read_thumbnail_data_url(platform::MediaProperties& properties,
                                                   const std::string& key, ThumbnailCache& cache);

// The cached cover, or on a miss a fresh read.
std::optional<std::string> local_artwork_url(platform::MediaProperties& properties,
                                             std::string_view session_id,
                                             const std::optional<std::string>& title,
                                             const std::optional<std::string>& artist);

}  // namespace tolvin::adapters::windows_smtc
