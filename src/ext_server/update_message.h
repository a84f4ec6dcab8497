#pragma once

// "update" messages of the extension bridge: a web player's state turned into
// a MediaSession for the update channel.

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "state/channel.h"
#include "state/media_session.h"

namespace tolvin {

inline constexpr std::size_t MAX_FIELD_CHARS = 300;
inline constexpr std::size_t MAX_URL_BYTES = 2048;
inline constexpr std::uint64_t MAX_MEDIA_TIME_MS = 86'400'000;

struct WebPlayerSource {
  std::string_view host;
  std::string_view source_name;
};

// The web players the bridge names; also the only hosts a track link may point at.
inline constexpr std::array<WebPlayerSource, 8> WEB_PLAYER_SOURCES = {{
    {"soundcloud.com", "SoundCloud"},
    {"m.soundcloud.com", "SoundCloud"},
    {"music.youtube.com", "YouTube Music"},
    {"music.yandex.ru", "Яндекс Музыка"},
    {"music.yandex.com", "Яндекс Музыка"},
    {"vk.com", "VK Музыка"},
    {"vk.ru", "VK Музыка"},
    {"open.spotify.com", "Spotify"},
}};

// A JSON string trimmed of White_Space and cut to MAX_FIELD_CHARS characters;
// nothing for another type or a blank text.
std::optional<std::string> clean_text(const nlohmann::json& value);

// A trimmed JSON string that starts with "https://" and has at most
// MAX_URL_BYTES bytes; nothing otherwise.
std::optional<std::string> clean_https_url(const nlohmann::json& value);

// The ASCII-lower-cased host of an https URL; nothing when the authority holds
// user information or the host is empty.
std::optional<std::string> track_url_host(std::string_view url);

// A JSON number in 0..MAX_MEDIA_TIME_MS, truncated to whole milliseconds.
std::optional<std::uint64_t> media_time_ms(const nlohmann::json& value);

// The session a payload describes, or nothing when it names no host or has
// neither title nor artist. Reads the clock once, only when it builds one.
std::optional<MediaSession> parse_update_payload(const nlohmann::json& payload,
                                                 WallClock& clock = system_wall_clock());

// None, or Some("...") with quotes, backslashes and control characters escaped.
std::string debug_optional_text(const std::optional<std::string>& text);

// One "update" message of an authenticated connection: a Removed for the
// connection's previous session when the web player changed, then the Upsert.
// False only when the Upsert could not be sent (the receiver is gone).
bool apply_update_message(const nlohmann::json& message, std::string_view peer, Sender<MediaUpdate>& sender,
                          std::optional<std::string>& last_session_id, WallClock& clock = system_wall_clock());

}  // namespace tolvin
