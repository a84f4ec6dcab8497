/*
 * Turns the JSON payload of an extension "update" message into a MediaSession for the update
 * channel. Each field goes through a cleaner that answers nothing for a wrong type or bad value,
 * so a bad field drops only itself. apply_update_message keeps the connection's last session id,
 * so it can remove a replaced session before sending the new Upsert.
 */
#include "ext_server/update_message.h"

#include <fmt/format.h>

#include <cmath>

#include "artwork/allow_list.h"
#include "common/log.h"
#include "platform/unicode.h"

namespace tolvin {

namespace {

constexpr std::string_view kTarget = "tolvin_player_lib::ext_server";
constexpr std::string_view kHttpsScheme = "https://";

// A missing key yields one static null value, which every cleaner rejects; the returned reference
// stays valid after the call.
const nlohmann::json& field(const nlohmann::json& object, const char* key) {
  static const nlohmann::json missing;
  auto it = object.find(key);
  return it == object.end() ? missing : *it;
}

std::optional<std::string_view> source_name_of_host(std::string_view host) {
  for (const auto& source : WEB_PLAYER_SOURCES)
    if (source.host == host) return source.source_name;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> clean_text(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string trimmed = unicode::trim(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return unicode::take_chars(trimmed, MAX_FIELD_CHARS);
}

std::optional<std::string> clean_https_url(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string trimmed = unicode::trim(value.get_ref<const std::string&>());
  if (trimmed.size() < kHttpsScheme.size() || !trimmed.starts_with(kHttpsScheme) || trimmed.size() > MAX_URL_BYTES)
    return std::nullopt;
  return trimmed;
}

std::optional<std::string> track_url_host(std::string_view url) {
  if (!url.starts_with(kHttpsScheme)) return std::nullopt;
  std::string_view rest = url.substr(kHttpsScheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string host(authority.substr(0, authority.find(':')));
  if (host.empty()) return std::nullopt;
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return host;
}

std::optional<std::uint64_t> media_time_ms(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  double ms = value.get<double>();
  // NaN, infinities, negatives and anything above one day are refused; 1234.9 truncates to 1234.
  if (!std::isfinite(ms) || ms < 0 || ms > static_cast<double>(MAX_MEDIA_TIME_MS)) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

std::optional<MediaSession> parse_update_payload(const nlohmann::json& payload, WallClock& clock) {
  if (!payload.is_object() || payload.empty()) return std::nullopt;

  auto host = clean_text(field(payload, "host"));
  if (!host) return std::nullopt;
  std::string lowered = unicode::to_lower(*host);
  // A known host maps to its display name; any other host keeps its lower-cased text, so
  // "Example.org" becomes "example.org" and the session id "ext:example.org".
  std::string source_name(source_name_of_host(lowered).value_or(lowered));

  MediaSession session;
  session.title = clean_text(field(payload, "title"));
  session.artist = clean_text(field(payload, "artist"));
  session.album = clean_text(field(payload, "album"));

  if (auto url = clean_https_url(field(payload, "artworkUrl")); url && is_allowed_artwork_url(*url))
    session.artwork_url = std::move(url);
  if (auto url = clean_https_url(field(payload, "trackUrl")); url) {
    auto track_host = track_url_host(*url);
    // A track link is kept when its host is any listed web player, not necessarily the one named
    // in "host".
    if (track_host && source_name_of_host(*track_host)) session.track_url = std::move(url);
  }

  session.duration_ms = media_time_ms(field(payload, "durationMs"));
  session.position_ms = media_time_ms(field(payload, "positionMs"));

  const auto& playing = field(payload, "playing");
  // Only a JSON true means Playing; a missing field, false, or a non-boolean gives Paused.
  session.playback_state =
      playing.is_boolean() && playing.get<bool>() ? PlaybackState::Playing : PlaybackState::Paused;

  // Checked before the clock is read, so a rejected payload never reads it.
  if (!session.title && !session.artist) return std::nullopt;

  std::uint64_t now = clock.now_ms();
  session.session_id = "ext:" + source_name;
  session.source_name = std::move(source_name);
  if (session.position_ms) session.position_updated_at = now;
  session.metadata_timestamp = now;
  session.capabilities = SessionCapabilities{
      .title = session.title.has_value(),
      .artist = session.artist.has_value(),
      .album = session.album.has_value(),
      .artwork = session.artwork_url.has_value(),
      .duration = session.duration_ms.has_value(),
      .position = session.position_ms.has_value(),
      .track_url = session.track_url.has_value(),
  };
  return session;
}

std::string debug_optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  unicode::for_each_code_point(*text, [&](char32_t c) {
    switch (c) {
      case U'\0': out += "\\0"; return;
      case U'\t': out += "\\t"; return;
      case U'\r': out += "\\r"; return;
      case U'\n': out += "\\n"; return;
      case U'"': out += "\\\""; return;
      case U'\\': out += "\\\\"; return;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else
      unicode::append_utf8(out, c);
  });
  out += "\")";
  return out;
}

bool apply_update_message(const nlohmann::json& message, std::string_view peer, Sender<MediaUpdate>& sender,
                          std::optional<std::string>& last_session_id, WallClock& clock) {
  auto session = parse_update_payload(field(message, "payload"), clock);
  if (!session) {
    TP_LOG_DEBUG(kTarget, "ext update from {}: payload rejected (no host/title/artist)", peer);
    // A rejected payload is logged and answered true, so the connection stays open.
    return true;
  }
  TP_LOG_DEBUG(kTarget, "ext update: source={} title={} artist={} artwork={}", session->source_name,
               debug_optional_text(session->title), debug_optional_text(session->artist),
               session->artwork_url.has_value());

  // When the web player changes, say from "ext:SoundCloud" to "ext:Spotify", the old session is
  // removed first; that send's result is ignored, and only the Upsert's result decides.
  if (last_session_id && *last_session_id != session->session_id)
    (void)sender.send(MediaUpdate(MediaUpdateRemoved{*last_session_id}));
  last_session_id = session->session_id;

  return !sender.send(MediaUpdate(MediaUpdateUpsert{std::move(*session)})).has_value();
}

}  // namespace tolvin
