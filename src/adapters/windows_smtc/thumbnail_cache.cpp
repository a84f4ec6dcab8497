/*
 * Builds and caches data URLs of session covers. local_artwork_url forms the key from session id,
 * title and artist and returns a cached URL when there is one. Otherwise it calls
 * read_thumbnail_data_url, which reads the thumbnail stream whole, encodes it and stores it in the
 * single process-wide cache. Only successful reads are stored, so a session without a usable cover
 * is read again on every call.
 */
#include "adapters/windows_smtc/thumbnail_cache.h"

#include <fmt/format.h>

#include "artwork/base64.h"
#include "platform/unicode.h"

namespace tolvin::adapters::windows_smtc {

std::string thumbnail_key(std::string_view session_id, const std::optional<std::string>& title,
                          const std::optional<std::string>& artist) {
  // An absent title or artist becomes empty: ("app", "Song", nothing) gives "app|Song|".
  return fmt::format("{}|{}|{}", session_id, title.value_or(""), artist.value_or(""));
}

std::optional<std::string> ThumbnailCache::lookup(const std::string& key) const { return entries_.get(key); }

void ThumbnailCache::store(const std::string& key, std::string url) { entries_.insert(key, std::move(url)); }

std::size_t ThumbnailCache::size() const { return entries_.size(); }

std::size_t ThumbnailCache::bytes() const { return entries_.bytes(); }

ThumbnailCache& thumbnail_cache() {
  // A function-local static, built on the first call and shared by every session for the life of
  // the process.
  static ThumbnailCache cache;
  return cache;
}

std::optional<std::string> read_thumbnail_data_url(platform::MediaProperties& properties,
                                                   const std::string& key, ThumbnailCache& cache) {
  auto thumbnail = properties.thumbnail();
  if (!thumbnail || !thumbnail.value()) return std::nullopt;
  auto stream = thumbnail.value()->open_read();
  if (!stream || !stream.value()) return std::nullopt;
  auto& s = *stream.value();

  std::string type(DEFAULT_THUMBNAIL_TYPE);
  // A reported type that is blank after trimming falls back to the JPEG default.
  if (auto reported = s.content_type(); reported && !unicode::trim(reported.value()).empty())
    type = reported.value();

  auto size = s.size();
  // An unknown size counts as 0 and gives nothing, as does a size above MAX_THUMBNAIL_BYTES.
  std::uint64_t count = size ? size.value() : 0;
  if (count == 0 || count > MAX_THUMBNAIL_BYTES) return std::nullopt;

  auto bytes = s.read_bytes(count);
  // A short read gives nothing rather than a truncated image.
  if (!bytes || bytes.value().size() != count) return std::nullopt;

  std::string url = fmt::format("data:{};base64,{}", type, base64_encode(bytes.value()));
  cache.store(key, url);
  return url;
}

std::optional<std::string> local_artwork_url(platform::MediaProperties& properties,
                                             std::string_view session_id,
                                             const std::optional<std::string>& title,
                                             const std::optional<std::string>& artist) {
  std::string key = thumbnail_key(session_id, title, artist);
  auto& cache = thumbnail_cache();
  if (auto hit = cache.lookup(key)) return hit;
  return read_thumbnail_data_url(properties, key, cache);
}

}  // namespace tolvin::adapters::windows_smtc
