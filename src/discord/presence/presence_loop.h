#pragma once

// The Discord presence thread: once a second it publishes the active session
// (or clears), every 30th second it pings Discord, which also reconnects.

#include <optional>
#include <string>

#include "platform/clock.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace tolvin {

inline constexpr int PING_EVERY_TICKS = 30;

// Names what is published, for the log only: "clear" without an active
// session, else "<id>|<source>|<title>|ts=<true when duration and position>".
std::string publish_key(const std::optional<SessionDecision>& decision);

// The loop's state and one tick at a time, so tests drive it tick by tick.
class PresenceLoop {
 public:
  // `sleeper` paces the ticks; `wall` dates the activity's timeline.
  PresenceLoop(AppHandle& app, MonotonicClock& sleeper, WallClock& wall);

  // Sleeps one second, then pings (every 30th tick) and publishes.
  void tick();

  int tick_counter() const { return ticks_; }
  const std::string& last_publish_key() const { return last_key_; }

 private:
  bool presence_on();

  AppHandle& app_;
  AppState& state_;
  MonotonicClock& sleeper_;
  WallClock& wall_;
  int ticks_ = 0;
  std::string last_key_;
};

// The thread body; never returns.
[[noreturn]] void run_presence_loop(AppHandle& app, MonotonicClock& sleeper = system_monotonic_clock(),
                                    WallClock& wall = system_wall_clock());

}  // namespace tolvin
