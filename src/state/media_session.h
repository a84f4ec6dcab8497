#pragma once

// The record every source of music describes itself with, and the messages
// that travel between the worker threads.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"
#include "state/channel.h"

namespace tolvin {

// Declared in rank order: Playing ranks before Paused, Paused before Stopped.
enum class PlaybackState { Playing, Paused, Stopped };

std::string_view playback_state_name(PlaybackState state);  // "playing", ...

struct SessionCapabilities {
  bool title = false;
  bool artist = false;
  bool album = false;
  bool artwork = false;
  bool duration = false;
  bool position = false;
  bool track_url = false;

  bool operator==(const SessionCapabilities&) const = default;
};

struct MediaSession {
  std::string session_id;
  std::string source_name;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> artwork_url;
  std::optional<std::string> local_artwork_url;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> position_ms;
  std::optional<std::uint64_t> position_updated_at;
  PlaybackState playback_state = PlaybackState::Stopped;
  std::optional<std::string> track_url;
  std::uint64_t metadata_timestamp = 0;
  SessionCapabilities capabilities;

  bool operator==(const MediaSession&) const = default;
};

// An independent copy: the texts are duplicated.
MediaSession clone_session(const MediaSession& session);

// "ext:" at the very start, case-sensitive.
bool is_extension_session_id(std::string_view session_id);

// The record written directly: keys in declaration order.
nlohmann::ordered_json session_record_json(const MediaSession& session);
// The record built as a value (inside the snapshot): keys in byte order.
nlohmann::json session_value_json(const MediaSession& session);

struct MediaUpdateUpsert {
  MediaSession session;
};
struct MediaUpdateRemoved {
  std::string session_id;
};
using MediaUpdate = std::variant<MediaUpdateUpsert, MediaUpdateRemoved>;

enum class MediaAction { PlayPause, Next, Previous };

// The answer to one Control: accepted (true) / declined (false), or an error text.
using ControlReply = Result<bool>;

struct AdapterCommandControl {
  OneshotSender<ControlReply> reply;
  std::string session_id;
  MediaAction action;
};
struct AdapterCommandRefresh {};
using AdapterCommand = std::variant<AdapterCommandControl, AdapterCommandRefresh>;

}  // namespace tolvin
