#pragma once

// The system media sessions: the MPRIS players on the D-Bus session bus, in
// the shape of a session manager with a session list, per-session media
// properties, timeline, playback information and transport requests.
//
// Every call is made on the caller's thread and is bounded by the bus call
// time-out; a bus error becomes the error text "<error name>: <message>".
// Objects handed out stay valid only while their manager lives.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace tolvin::platform {

// Playback status values as the adapter knows them.
enum PlaybackStatusValue : int {
  kPlaybackClosed = 0,
  kPlaybackStopped = 3,
  kPlaybackPlaying = 4,
  kPlaybackPaused = 5,
};

// An opened cover image.
class ThumbnailStream {
 public:
  virtual ~ThumbnailStream() = default;
  virtual Result<std::string> content_type() = 0;
  virtual Result<std::uint64_t> size() = 0;
  // Exactly `count` bytes from the start; an error when fewer are there.
  virtual Result<std::vector<std::uint8_t>> read_bytes(std::uint64_t count) = 0;
};

class Thumbnail {
 public:
  virtual ~Thumbnail() = default;
  virtual Result<std::unique_ptr<ThumbnailStream>> open_read() = 0;
};

class MediaProperties {
 public:
  virtual ~MediaProperties() = default;
  virtual Result<std::string> title() = 0;
  virtual Result<std::string> artist() = 0;
  virtual Result<std::string> album_title() = 0;
  // Null when the session offers no cover.
  virtual Result<std::unique_ptr<Thumbnail>> thumbnail() = 0;
};

// Times in 100-nanosecond units.
class TimelineProperties {
 public:
  virtual ~TimelineProperties() = default;
  virtual Result<std::int64_t> end_time() = 0;
  virtual Result<std::int64_t> position() = 0;
  // A point in time counted since 1601-01-01 UTC.
  virtual Result<std::int64_t> last_updated_time() = 0;
};

class PlaybackInfo {
 public:
  virtual ~PlaybackInfo() = default;
  // One of PlaybackStatusValue.
  virtual Result<int> playback_status() = 0;
};

class SystemSession {
 public:
  virtual ~SystemSession() = default;
  virtual Result<std::string> source_app_user_model_id() = 0;
  virtual Result<std::unique_ptr<MediaProperties>> try_get_media_properties() = 0;
  virtual Result<std::unique_ptr<PlaybackInfo>> get_playback_info() = 0;
  virtual Result<std::unique_ptr<TimelineProperties>> get_timeline_properties() = 0;
  // False when the player declines; an error text when the request fails.
  virtual Result<bool> try_toggle_play_pause() = 0;
  virtual Result<bool> try_skip_next() = 0;
  virtual Result<bool> try_skip_previous() = 0;
};

class SessionList {
 public:
  virtual ~SessionList() = default;
  virtual Result<std::uint32_t> size() = 0;
  virtual Result<std::unique_ptr<SystemSession>> get_at(std::uint32_t index) = 0;
};

class SessionManager {
 public:
  virtual ~SessionManager() = default;
  virtual Result<std::unique_ptr<SessionList>> get_sessions() = 0;
  // The handler runs on a thread of the bus library and must not block.
  virtual Status on_current_session_changed(std::function<void()> handler) = 0;
  virtual Status on_sessions_changed(std::function<void()> handler) = 0;
  // Bus calls made so far through this manager.
  virtual std::uint64_t bus_calls() const = 0;
};

// Connects to the session bus; fails when there is none.
Result<std::unique_ptr<SessionManager>> request_session_manager();

// The precise system time in 100-nanosecond units since 1601-01-01 UTC.
std::int64_t precise_system_time_ticks();

}  // namespace tolvin::platform
