/*
 * Runs the Discord presence thread one tick at a time: each tick sleeps a second, pings Discord
 * every PING_EVERY_TICKS ticks while presence is on, then publishes the active session's activity
 * or clears it. Settings, the suspended flag and the session decision are read from the shared
 * AppState. DiscordClient applies the publish intervals and skips unchanged activities, so
 * publishing on every tick is expected.
 */
#include "discord/presence/presence_loop.h"

#include <fmt/format.h>

#include <chrono>

#include "discord/activity/activity.h"
#include "common/log.h"
#include "discord/client/discord_client.h"

namespace tolvin {

namespace {
constexpr const char* kTarget = "tolvin_player_lib";
}

std::string publish_key(const std::optional<SessionDecision>& decision) {
  if (!decision || !decision->active) return "clear";
  const MediaSession& s = *decision->active;
  bool timeline = s.duration_ms.has_value() && s.position_ms.has_value();
  return fmt::format("{}|{}|{}|ts={}", s.session_id, s.source_name, s.title.value_or(""), timeline);
}

PresenceLoop::PresenceLoop(AppHandle& app, MonotonicClock& sleeper, WallClock& wall)
    : app_(app), state_(app.state()), sleeper_(sleeper), wall_(wall) {}

bool PresenceLoop::presence_on() {
  bool configured = state_.settings.with(
      [](const Settings& s) { return s.discord_enabled && !s.discord_client_id.empty(); });
  return configured && !state_.suspended.load();
}

void PresenceLoop::tick() {
  sleeper_.sleep_for(std::chrono::seconds(1));
  DiscordClient& discord = *state_.discord;

  // The counter advances even while presence is off and resets after the 30th tick whether or not
  // a ping went out, so the first ping comes on tick 30.
  if (++ticks_ >= PING_EVERY_TICKS) {
    if (presence_on()) {
      if (discord.ping())
        app_.emit("discord://status", nlohmann::json{{"status", "connected"}});
      else
        TP_LOG_DEBUG(kTarget, "discord reconnection pending");
    }
    ticks_ = 0;
  }

  // Checked again because settings may change during the ping, which can take up to
  // EXCHANGE_TIME_LIMIT.
  if (!presence_on()) {
    // Only an open pipe is cleared; a closed one keeps the stored activity.
    if (discord.is_connected()) (void)discord.set_activity(std::nullopt);
    return;
  }

  // Copied and released before anything is built or sent.
  std::optional<SessionDecision> decision = state_.decision.get();
  std::optional<nlohmann::json> activity;
  if (decision && decision->active) activity = build_activity(*decision->active, wall_.now_ms());

  std::string key = publish_key(decision);
  // Position is not in the key, so the log line repeats only when the session, source, title or
  // timeline presence changes.
  if (key != last_key_) {
    TP_LOG_INFO(kTarget, "publishing: {}", key);
    last_key_ = std::move(key);
  }

  // With no active session `activity` is empty, and set_activity sends a clear only when something
  // was published.
  Status published = discord.set_activity(activity);
  if (!published) {
    TP_LOG_WARN(kTarget, "presence publish failed: {}", published.error());
    app_.emit("discord://status",
              nlohmann::json{{"message", published.error()}, {"status", "error"}});
  }
}

void run_presence_loop(AppHandle& app, MonotonicClock& sleeper, WallClock& wall) {
  PresenceLoop loop(app, sleeper, wall);
  for (;;) loop.tick();
}

}  // namespace tolvin
