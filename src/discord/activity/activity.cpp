/*
 * Builds Discord's listening activity from a media session. The title goes into details, the
 * artist and source into state, the track link into a button, the cover or the player's favicon
 * into the image assets, and the playback position into start and end timestamps. Every text field
 * passes through fit_text_field so it lands within Discord's UTF-16 limits. site_for_source
 * decides both whether the source name is shown and whether a favicon can stand in for a cover.
 */
#include "discord/activity/activity.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <utility>

#include "platform/unicode.h"

namespace tolvin {

namespace {

constexpr int LISTENING = 2;
constexpr std::string_view HTTPS = "https://";

bool starts_with_https(const std::string& url) { return url.compare(0, HTTPS.size(), HTTPS) == 0; }

// Clamps at the top of the range instead of wrapping: max minus 1, plus 5, gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

}  // namespace

std::optional<std::string> site_for_source(std::string_view source_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> SITES{{
      {"spotify", "open.spotify.com"},
      {"yandex music", "music.yandex.ru"},
      {"яндекс музыка", "music.yandex.ru"},
      {"youtube music", "music.youtube.com"},
      {"vk", "vk.com"},
      {"vk music", "vk.com"},
      {"vk музыка", "vk.com"},
      {"soundcloud", "soundcloud.com"},
      {"apple music", "music.apple.com"},
  }};
  std::string key = unicode::to_lower(unicode::trim(source_name));
  for (const auto& [name, site] : SITES)
    if (key == name) return std::string(site);
  return std::nullopt;
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  // The result can be limit + 1 code points, counting the ellipsis.
  if (unicode::char_count(text) <= limit) return std::string(text);
  return unicode::take_chars(text, limit) + "…";
}

std::string fit_text_field(std::string_view text) {
  std::size_t n = unicode::utf16_length(text);
  // "…" is one unit.
  if (n > TEXT_FIELD_MAX_UNITS) return unicode::take_utf16_units(text, TEXT_FIELD_MAX_UNITS - 1) + "…";
  std::string out(text);
  // Example: an empty text gets two zero-width spaces, and a one-unit text gets one.
  for (; n < TEXT_FIELD_MIN_UNITS; ++n) out += "\u200b";
  return out;
}

std::string fit_text_field(std::string_view head, std::string_view tail) {
  std::string whole = std::string(head) + std::string(tail);
  std::size_t tail_units = unicode::utf16_length(tail);
  if (unicode::utf16_length(whole) <= TEXT_FIELD_MAX_UNITS || tail_units >= TEXT_FIELD_MAX_UNITS)
    return fit_text_field(whole);
  // Example: a 20-unit tail leaves head cut to 107 units, and 107 + 1 + 20 = 128.
  return unicode::take_utf16_units(head, TEXT_FIELD_MAX_UNITS - 1 - tail_units) + "…" + std::string(tail);
}

std::string favicon_url(std::string_view site) {
  return fmt::format(
      "https://t0.gstatic.com/faviconV2?client=SOCIAL&type=FAVICON&fallback_opts=TYPE,SIZE,URL"
      "&url=https://{}&size=128",
      site);
}

std::optional<nlohmann::json> build_activity(const MediaSession& s, std::uint64_t now) {
  // A title or artist that is present but empty still counts here; details then stay empty and are
  // padded with zero-width spaces.
  if (!s.title && !s.artist) return std::nullopt;
  const bool has_title = s.title && !s.title->empty();
  const bool has_artist = s.artist && !s.artist->empty();

  std::string details;
  if (has_title && has_artist)
    details = truncate_chars(*s.title, DETAILS_MAX_CHARS);
  else if (has_title)
    details = *s.title;
  else if (has_artist)
    details = *s.artist;

  auto site = site_for_source(s.source_name);
  // The artist, then what is appended to it; a cut to Discord's limit falls
  // in the artist, so the source and the pause marker stay readable.
  std::string state = s.artist ? *s.artist : "Unknown artist";
  std::string state_suffix;
  // The source name is shown only for a known player.
  if (site) state_suffix += " · " + s.source_name;

  nlohmann::json activity = {{"type", LISTENING}, {"details", fit_text_field(details)}};
  // A link cannot be cut; one that Discord would refuse is left out.
  if (s.track_url && starts_with_https(*s.track_url) &&
      unicode::utf16_length(*s.track_url) <= BUTTON_URL_MAX_UNITS)
    activity["buttons"] = nlohmann::json::array({{{"label", "Открыть трек"}, {"url", *s.track_url}}});

  // The byte limit is checked on the raw size. An address that fails it, or is not https, falls
  // back to the player's favicon when the site is known.
  if (s.artwork_url && starts_with_https(*s.artwork_url) && s.artwork_url->size() <= ARTWORK_URL_MAX_BYTES) {
    nlohmann::json assets = {
        {"large_image", *s.artwork_url},
        {"large_text", fit_text_field(s.title ? truncate_chars(*s.title, LARGE_TEXT_MAX_CHARS) : "Tolvin Player")}};
    if (site) {
      assets["small_image"] = favicon_url(*site);
      assets["small_text"] = fit_text_field(s.source_name);
    }
    activity["assets"] = std::move(assets);
  } else if (site) {
    activity["assets"] = {{"large_image", favicon_url(*site)}, {"large_text", fit_text_field(s.source_name)}};
  }

  if (s.playback_state == PlaybackState::Playing && s.duration_ms && s.position_ms && s.position_updated_at &&
      *s.position_ms < *s.duration_ms) {
    // Example: a position of 30000 ms reported 5000 ms before now gives a position of 35000,
    // capped at the duration. Start is then now − 35000 and end is start + duration. A report time
    // after now counts as no elapsed time.
    std::uint64_t elapsed = *s.position_updated_at > now ? 0 : now - *s.position_updated_at;
    std::uint64_t position = std::min(saturating_add(*s.position_ms, elapsed), *s.duration_ms);
    std::uint64_t start = position > now ? 0 : now - position;
    // A duration near the top of the range must not wrap the end round to the past.
    std::uint64_t end = saturating_add(start, *s.duration_ms);
    activity["timestamps"] = {{"end", end}, {"start", start}};
  }

  // This is added before the fitting on the next line, so " (paused)" stays whole along with the
  // source name.
  if (s.playback_state == PlaybackState::Paused) state_suffix += " (paused)";
  activity["state"] = fit_text_field(state, state_suffix);
  return activity;
}

}  // namespace tolvin
