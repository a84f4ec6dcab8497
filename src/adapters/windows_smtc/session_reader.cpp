/*
 * Reads one system media session into a MediaSession record: identifier, texts, timeline, cover
 * and playback state. Only the media properties, the playback information and the playback status
 * end the read when they fail; any other failed read just leaves its field out. System times
 * arrive in 100-ns ticks and are turned into milliseconds by the conversions here, with points in
 * time shifted from the system epoch to the Unix epoch. The cover goes through the process-wide
 * thumbnail cache, which is keyed on session id, title and artist, so the texts must be read
 * before it.
 */
#include "adapters/windows_smtc/session_reader.h"

#include "adapters/windows_smtc/thumbnail_cache.h"
#include "platform/unicode.h"

namespace tolvin::adapters::windows_smtc {
namespace {

// 10'000 ticks of 100 ns make one millisecond.
constexpr std::int64_t kTicksPerMs = 10'000;
// The offset from the system epoch to the Unix epoch, in milliseconds.
constexpr std::int64_t kMsFrom1601To1970 = 11'644'473'600'000;
constexpr std::int64_t kTicksFrom1601To1970 = kMsFrom1601To1970 * kTicksPerMs;

// Nothing but white space: what is left after trimming is empty. Stops at
// the first other character instead of trimming a copy.
bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size())
    if (!unicode::is_white_space(unicode::decode_at(text, pos))) return false;
  return true;
}

// A text read from the system: present only when it holds more than white space.
std::optional<std::string> present_text(const Result<std::string>& read) {
  // A failed read and a blank text both give nothing, so a title of only spaces counts as absent
  // and later clears capabilities.title.
  if (!read || is_blank(read.value())) return std::nullopt;
  return read.value();
}

std::uint64_t now_unix_ms() { return system_time_ticks_to_unix_ms(platform::precise_system_time_ticks()); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::uint64_t duration_ticks_to_ms(std::int64_t ticks) {
  // Negative durations clamp to 0, and the division truncates: 15'000 ticks give 1 ms.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(ticks, 0) / kTicksPerMs);
}

std::uint64_t filetime_ticks_to_unix_ms(std::int64_t ticks) {
  std::int64_t ms = ticks / kTicksPerMs;
  // Clamping to the offset before subtracting keeps the unsigned result from wrapping, so any time
  // before the Unix epoch gives 0, and the offset plus 15'000 ticks gives 1.
  return static_cast<std::uint64_t>(std::max(ms, kMsFrom1601To1970) - kMsFrom1601To1970);
}

std::uint64_t system_time_ticks_to_unix_ms(std::int64_t ticks) {
  // Earlier times give 0 rather than a negative value.
  if (ticks < kTicksFrom1601To1970) return 0;
  auto d = static_cast<std::uint64_t>(ticks - kTicksFrom1601To1970);
  // Whole seconds and the leftover ticks are converted separately: d = 25'000'000 gives 2 * 1000 +
  // 5'000'000 / 10'000 = 2500 ms, the same as d / 10'000.
  return (d / 10'000'000) * 1000 + (d % 10'000'000) / 10'000;
}

std::string derive_source_name(std::string_view identifier) {
  // The base is the identifier up to the first '/' or '!', or the whole identifier when it has
  // neither.
  std::string_view base = identifier.substr(0, identifier.find_first_of("/!"));
  std::string lower(base);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  // These checks look anywhere in the lowercased base and run before the table, so a Yandex Music
  // identifier gets its own name instead of the plain Yandex row.
  if (contains(lower, "yandex.music") || contains(lower, "yandexmusic")) return "Яндекс Музыка";
  if (contains(lower, "vkmusic") || contains(lower, "vk.music")) return "VK Музыка";
  if (lower.starts_with("vk.")) return "VK Музыка";
  // Prefixes are matched against the base in its original case, and the first matching row wins.
  for (const auto& row : SOURCE_PREFIXES)
    if (base.starts_with(row.key)) return std::string(row.display_name);
  // The fallback is the base up to its first dot, so "Foo.Bar" gives "Foo"; an empty identifier
  // gives the empty text.
  return std::string(base.substr(0, base.find('.')));
}

std::optional<MediaSession> read_session(platform::SystemSession& session) {
  MediaSession out;

  // 1. The identifier: kept as read for the source name.
  std::string identifier;
  // A failed or blank identifier leaves identifier empty, which gives the session id "unknown" but
  // an empty source name.
  if (auto id = session.source_app_user_model_id(); id && !is_blank(id.value())) identifier = id.value();
  out.session_id = identifier.empty() ? "unknown" : identifier;

  // 2, 3. Without media properties or playback information there is no session.
  auto properties = session.try_get_media_properties();
  // A failed call and a call that yields a null pointer both end the read.
  if (!properties || !properties.value()) return std::nullopt;
  auto playback = session.get_playback_info();
  if (!playback || !playback.value()) return std::nullopt;
  // The timeline is optional, and its failure only leaves the times out.
  auto timeline = session.get_timeline_properties();

  // 5. Texts.
  auto& props = *properties.value();
  out.title = present_text(props.title());
  out.artist = present_text(props.artist());
  out.album = present_text(props.album_title());

  // 6-8. Times.
  if (timeline && timeline.value()) {
    auto& times = *timeline.value();
    if (auto end = times.end_time()) out.duration_ms = duration_ticks_to_ms(end.value());
    if (auto position = times.position()) {
      out.position_ms = duration_ticks_to_ms(position.value());
      auto updated = times.last_updated_time();
      // The position is set only when the system reports one; without its own update time it is
      // stamped with the current time.
      out.position_updated_at = updated ? filetime_ticks_to_unix_ms(updated.value()) : now_unix_ms();
    }
  }

  // 9, 10. Cover and source name.
  out.local_artwork_url = local_artwork_url(props, out.session_id, out.title, out.artist);
  out.source_name = derive_source_name(identifier);

  // 11. Playback state; the cover stays cached even when this fails.
  auto status = playback.value()->playback_status();
  if (!status) return std::nullopt;
  // Any status other than playing and paused, including unknown values, maps to Stopped.
  switch (status.value()) {
    case platform::kPlaybackPlaying: out.playback_state = PlaybackState::Playing; break;
    case platform::kPlaybackPaused: out.playback_state = PlaybackState::Paused; break;
    default: out.playback_state = PlaybackState::Stopped; break;
  }

  // 12.
  out.metadata_timestamp = now_unix_ms();
  // Each capability mirrors whether its field ended up present; the system gives no track address,
  // so track_url stays false.
  out.capabilities.title = out.title.has_value();
  out.capabilities.artist = out.artist.has_value();
  out.capabilities.album = out.album.has_value();
  out.capabilities.artwork = out.local_artwork_url.has_value();
  out.capabilities.duration = out.duration_ms.has_value();
  out.capabilities.position = out.position_ms.has_value();
  out.capabilities.track_url = false;
  return out;
}

}  // namespace tolvin::adapters::windows_smtc
