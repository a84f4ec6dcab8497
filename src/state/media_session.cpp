/*
 * Names playback states and writes a MediaSession as JSON. One template, session_json, builds the
 * record for either nlohmann object type: ordered_json keeps keys in insertion order, while json
 * keeps them sorted. An empty optional becomes JSON null, so every key is always present.
 */
#include "state/media_session.h"

namespace tolvin {

std::string_view playback_state_name(PlaybackState state) {
  switch (state) {
    case PlaybackState::Playing: return "playing";
    case PlaybackState::Paused: return "paused";
    case PlaybackState::Stopped: return "stopped";
  }
  // Reached only for an enum value outside the three named states.
  return "stopped";
}

// Returns by value, so the std::string members are copied.
MediaSession clone_session(const MediaSession& session) { return session; }

bool is_extension_session_id(std::string_view session_id) { return session_id.starts_with("ext:"); }

namespace {

template <typename Json, typename T>
Json optional_json(const std::optional<T>& value) {
  // An empty optional writes null rather than leaving the key out, so readers always find every
  // key.
  if (!value) return Json(nullptr);
  return Json(*value);
}

// Both forms share one list of keys; only the object type decides the order.
template <typename Json>
Json session_json(const MediaSession& s) {
  Json caps = Json::object();
  caps["title"] = s.capabilities.title;
  caps["artist"] = s.capabilities.artist;
  caps["album"] = s.capabilities.album;
  caps["artwork"] = s.capabilities.artwork;
  caps["duration"] = s.capabilities.duration;
  caps["position"] = s.capabilities.position;
  caps["trackUrl"] = s.capabilities.track_url;

  Json j = Json::object();
  j["sessionId"] = s.session_id;
  j["sourceName"] = s.source_name;
  j["title"] = optional_json<Json>(s.title);
  j["artist"] = optional_json<Json>(s.artist);
  j["album"] = optional_json<Json>(s.album);
  j["artworkUrl"] = optional_json<Json>(s.artwork_url);
  j["localArtworkUrl"] = optional_json<Json>(s.local_artwork_url);
  j["durationMs"] = optional_json<Json>(s.duration_ms);
  j["positionMs"] = optional_json<Json>(s.position_ms);
  j["positionUpdatedAt"] = optional_json<Json>(s.position_updated_at);
  // The state goes out as its lowercase name, not as the enum's number.
  j["playbackState"] = std::string(playback_state_name(s.playback_state));
  j["trackUrl"] = optional_json<Json>(s.track_url);
  j["metadataTimestamp"] = s.metadata_timestamp;
  // Inserted last, so ordered_json keeps capabilities at the end, while json sorts it among the
  // other keys.
  j["capabilities"] = std::move(caps);
  return j;
}

}  // namespace

nlohmann::ordered_json session_record_json(const MediaSession& session) {
  return session_json<nlohmann::ordered_json>(session);
}

nlohmann::json session_value_json(const MediaSession& session) { return session_json<nlohmann::json>(session); }

}  // namespace tolvin
