#include "state/state_pump.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "common/json_text.h"
#include "discord/client/discord_client.h"
#include "support/fake_discord.h"
#include "support/manual_clock.h"
#include "support/recording_app_handle.h"

namespace tolvin {
namespace {

using testing::DiscordTestDir;
using testing::FakeDiscord;
using testing::ManualWallClock;
using testing::RecordingAppHandle;

// An `mpv` session that is playing with only a flagged title; `reported_at` is its metadata
// timestamp, which freshness is measured from.
MediaSession session(std::string id, std::uint64_t reported_at) {
  MediaSession s;
  s.session_id = std::move(id);
  s.source_name = "mpv";
  s.title = "Tone";
  s.playback_state = PlaybackState::Playing;
  s.metadata_timestamp = reported_at;
  s.capabilities.title = true;
  return s;
}

// With `presence_suspended` in the settings, `suspended` reads true from the start, while
// `discord` reads disconnected until a ping opens the pipe.
TEST(MediaSnapshotOfState, BeforeTheFirstMessageFollowsTheSettingsAndThePipe) {
  DiscordTestDir dir;
  FakeDiscord fake(dir.path());
  Settings settings;
  settings.presence_suspended = true;
  AppState state(settings, std::make_shared<DiscordClient>("42"));
  EXPECT_EQ(compact_json(media_snapshot(state)),
            R"({"decision":null,"discord":"disconnected","platformLimited":false,"suspended":true})");
  // Only the pipe counts: suspended presence with an open pipe still reads "connected".
  ASSERT_TRUE(state.discord->ping());
  EXPECT_EQ(compact_json(media_snapshot(state)),
            R"({"decision":null,"discord":"connected","platformLimited":false,"suspended":true})");
}

TEST(StateLoop, EmitsOneSnapshotPerMessageAndEndsWhenTheChannelCloses) {
  AppState state(Settings{}, std::make_shared<DiscordClient>(""));
  RecordingAppHandle app(state);
  ManualWallClock clock(1'000'000);
  auto [tx, rx] = channel<MediaUpdate>();
  // The receiver moves into the thread, so destroying `tx` closes the channel and lets join
  // return.
  std::thread pump([&app, &clock, rx = std::move(rx)]() mutable { run_state_loop(app, std::move(rx), clock); });

  tx.send(MediaUpdateUpsert{session("mpv", 1'000'000)});
  ASSERT_TRUE(app.wait_for_events(1));
  auto stored = state.decision.get();
  ASSERT_TRUE(stored && stored->active);
  EXPECT_EQ(stored->active->session_id, "mpv");
  // The loop also writes the active id into the shared media state, not only the decision.
  EXPECT_EQ(state.media.with([](MediaState& m) { return m.active_session_id; }), "mpv");

  // A message that changes nothing still produces its event.
  tx.send(MediaUpdateRemoved{"absent"});
  ASSERT_TRUE(app.wait_for_events(2));

  // Advancing by `SESSION_FRESH_MS` makes the report exactly that old, which counts as stale. The
  // next message therefore leaves no active session while `mpv` stays known.
  clock.advance(SESSION_FRESH_MS);
  tx.send(MediaUpdateRemoved{"absent"});
  ASSERT_TRUE(app.wait_for_events(3));

  { auto closing = std::move(tx); }
  pump.join();

  auto events = app.events();
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e.name, "media://changed");
  // The removal of an unknown id changed nothing, so its snapshot equals the first one.
  EXPECT_EQ(events[0].payload, events[1].payload);
  EXPECT_EQ(events[0].payload["decision"]["active"]["sessionId"], "mpv");
  EXPECT_EQ(compact_json(events[2].payload),
            R"({"decision":{"active":null,"known_session_ids":["mpv"]},)"
            R"("discord":"disconnected","platformLimited":false,"suspended":false})");
}

}  // namespace
}  // namespace tolvin
