/*
 * Checks the JSON snapshot of media and Discord state, built by `build_media_snapshot` from an
 * optional decision and two flags. It also checks that calls made from the window do not block
 * behind a Discord exchange that is never answered. The first flag becomes the connected or
 * disconnected string and the second becomes `suspended`; `platformLimited` is false in every case
 * shown. The hang test holds an exchange open with a background ping against a silent fake, then
 * runs each call on its own thread.
 */
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "common/json_text.h"
#include "discord/client/discord_client.h"
#include "support/background_call.h"
#include "support/fake_discord.h"

namespace tolvin {
namespace {

// No decision yet is written as null, which differs from a decision that has no active session.
TEST(MediaSnapshot, BeforeTheFirstMessageTheDecisionIsNull) {
  EXPECT_EQ(compact_json(build_media_snapshot(std::nullopt, false, false)),
            R"({"decision":null,"discord":"disconnected","platformLimited":false,"suspended":false})");
  EXPECT_EQ(compact_json(build_media_snapshot(std::nullopt, true, true)),
            R"({"decision":null,"discord":"connected","platformLimited":false,"suspended":true})");
}

// When no session is fresh the active entry is null, but `known_session_ids` still lists every id
// in the order given. An empty decision writes an empty list, not null.
TEST(MediaSnapshot, AllSessionsStaleGivesANullActiveAndStillListsTheIds) {
  SessionDecision d;
  d.known_session_ids = {"spotify.desktop", "ext:YouTube Music"};
  EXPECT_EQ(compact_json(build_media_snapshot(d, false, false)),
            R"({"decision":{"active":null,"known_session_ids":["spotify.desktop","ext:YouTube Music"]},)"
            R"("discord":"disconnected","platformLimited":false,"suspended":false})");
  EXPECT_EQ(compact_json(build_media_snapshot(SessionDecision{}, false, false)),
            R"({"decision":{"active":null,"known_session_ids":[]},)"
            R"("discord":"disconnected","platformLimited":false,"suspended":false})");
}

// The active session uses the byte-sorted value form, and its non-ASCII title passes through
// unescaped as UTF-8.
TEST(MediaSnapshot, ActiveSessionIsWrittenAsAValueWithKeysInByteOrder) {
  MediaSession s;
  s.session_id = "ext:Spotify";
  s.source_name = "Spotify";
  s.title = "Ода";
  s.duration_ms = 0;
  s.playback_state = PlaybackState::Paused;
  s.metadata_timestamp = 1700000000000;
  s.capabilities.title = true;
  s.capabilities.duration = true;
  SessionDecision d{s, {"ext:Spotify"}};
  EXPECT_EQ(compact_json(build_media_snapshot(d, true, false)),
            R"({"decision":{"active":{"album":null,"artist":null,"artworkUrl":null,)"
            R"("capabilities":{"album":false,"artist":false,"artwork":false,"duration":true,)"
            R"("position":false,"title":true,"trackUrl":false},"durationMs":0,"localArtworkUrl":null,)"
            R"("metadataTimestamp":1700000000000,"playbackState":"paused","positionMs":null,)"
            R"("positionUpdatedAt":null,"sessionId":"ext:Spotify","sourceName":"Spotify",)"
            R"("title":"Ода","trackUrl":null},"known_session_ids":["ext:Spotify"]},)"
            R"("discord":"connected","platformLimited":false,"suspended":false})");
}

// What the window and the state pump call must not hang behind an exchange
// that waits for a Discord that has stopped answering.
TEST(WhileDiscordIsSilent, WindowCallsReturn) {
  using namespace std::chrono_literals;
  // `waits_for_the_exchange` marks calls that may finish only once the ping's exchange ends; a
  // call without it must return while the ping is still blocked.
  struct Case {
    const char* name;
    std::function<void(AppState&)> call;
    bool waits_for_the_exchange;
  };
  const std::vector<Case> cases = {
      {"media snapshot", [](AppState& s) { (void)media_snapshot(s); }, false},
      {"close at quit", [](AppState& s) { s.discord->close(); }, true},
      {"a new application id", [](AppState& s) { s.discord->set_client_id("42"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::DiscordTestDir dir;
    AppState state(Settings{}, std::make_shared<DiscordClient>("1234567890123456789"));
    Status pinged = Status::ok();
    std::optional<testing::BackgroundCall> ping, call;  // joined after the fake is gone
    testing::FakeDiscord discord(dir.path());
    discord.set_frame_reply(testing::FakeReply::silent());

    // The ping blocks in the background because the fake accepts frames but never replies.
    ping.emplace([&] { pinged = state.discord->ping(); });
    ASSERT_TRUE(discord.wait_for_frames(2));  // handshake and PING; no reply comes
    call.emplace([&] { c.call(state); });
    // Closing or changing the id may end the pending exchange, but every call must return within
    // the exchange time limit plus a ten-second margin.
    ASSERT_TRUE(call->wait_for(EXCHANGE_TIME_LIMIT + 10s)) << "hangs behind the silent Discord";
    if (!c.waits_for_the_exchange) {
      EXPECT_FALSE(ping->finished()) << "it waited for the exchange";
    }
    // The ping never gets a reply, so once it returns its status must be a failure.
    ASSERT_TRUE(ping->wait_for(EXCHANGE_TIME_LIMIT + 10s));
    EXPECT_FALSE(pinged);
  }
}

}  // namespace
}  // namespace tolvin
