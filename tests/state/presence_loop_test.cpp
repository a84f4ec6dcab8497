#include "discord/presence/presence_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "discord/client/discord_client.h"
#include "support/background_call.h"
#include "support/fake_discord.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/recording_app_handle.h"

namespace tolvin {
namespace {

using testing::DiscordTestDir;
using testing::FakeDiscord;
using testing::FakeReply;
using testing::LogCapture;
using testing::ManualMonotonicClock;
using testing::ManualWallClock;
using testing::ReceivedFrame;
using testing::RecordingAppHandle;

constexpr const char* kClientId = "1234567890123456789";

// Presence on with a client id is the starting state of every test; each off case undoes one part
// of it.
Settings presence_settings() {
  Settings s;
  s.discord_enabled = true;
  s.discord_client_id = kClientId;
  return s;
}

// Title, artist and duration are set and flagged but no position, so the publish key ends in
// ts=false.
MediaSession playing_session() {
  MediaSession s;
  s.session_id = "ext:Spotify";
  s.source_name = "Spotify";
  s.title = "Song";
  s.artist = "Band";
  s.duration_ms = 180000;
  s.playback_state = PlaybackState::Playing;
  s.capabilities.title = s.capabilities.artist = s.capabilities.duration = true;
  return s;
}

// The loop's lines without their target, which must be the library's own.
std::vector<std::string> log_lines(const LogCapture& log) {
  // Every captured line must carry this target, and a line without it fails the test. The rest is
  // rejoined as level and message, for example "INFO publishing: clear".
  const std::string target = " tolvin_player_lib: ";
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    auto at = line.find(target);
    EXPECT_NE(at, std::string::npos) << line;
    if (at == std::string::npos) continue;
    out.push_back(line.substr(0, at) + " " + line.substr(at + target.size()));
  }
  return out;
}

// Frames after the handshake whose command is SET_ACTIVITY.
std::vector<nlohmann::json> activity_frames(FakeDiscord& fake) {
  std::vector<nlohmann::json> out;
  for (const auto& f : fake.frames())
    if (f.opcode == 1 && f.json().value("cmd", "") == "SET_ACTIVITY") out.push_back(f.json()["args"]["activity"]);
  return out;
}

class PresenceLoopTest : public ::testing::Test {
 protected:
  // Passing false starts no fake, for the tests with an unreachable Discord. Members are built in
  // declaration order, so the directory and the clocks exist before the fake, the client and the
  // loop that use them. They are destroyed in reverse, so the client goes before the fake.
  explicit PresenceLoopTest(bool with_discord = true)
      : fake_(with_discord ? std::make_unique<FakeDiscord>(dir_.path()) : nullptr),
        state_(presence_settings(), std::make_shared<DiscordClient>(kClientId, mono_)),
        app_(state_),
        loop_(app_, mono_, wall_),
        log_(LevelFilter::Debug) {}

  // `known_session_ids` lists just the active id. Passing nullopt gives an empty decision, which
  // `publish_key` turns into clear.
  void set_active(std::optional<MediaSession> s) {
    SessionDecision d;
    if (s) d.known_session_ids.push_back(s->session_id);
    d.active = std::move(s);
    state_.decision.set(std::move(d));
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) loop_.tick();
  }
  void set_enabled(bool on) {
    state_.settings.with([&](Settings& s) { s.discord_enabled = on; });
  }

  DiscordTestDir dir_;
  std::unique_ptr<FakeDiscord> fake_;
  ManualMonotonicClock mono_;
  ManualWallClock wall_;
  AppState state_;
  RecordingAppHandle app_;
  PresenceLoop loop_;
  LogCapture log_;
};

// The key joins session id, source name and title with bars, then ts= says whether `position_ms`
// is set; 0 counts as set. A missing title leaves an empty field, and the artist is not part of
// the key.
TEST(PublishKey, IsClearWithoutAnActiveSessionAndFormattedOtherwise) {
  EXPECT_EQ(publish_key(std::nullopt), "clear");
  EXPECT_EQ(publish_key(SessionDecision{}), "clear");
  MediaSession s = playing_session();
  EXPECT_EQ(publish_key(SessionDecision{s, {}}), "ext:Spotify|Spotify|Song|ts=false");
  s.position_ms = 0;
  EXPECT_EQ(publish_key(SessionDecision{s, {}}), "ext:Spotify|Spotify|Song|ts=true");
  s.title.reset();
  s.artist.reset();
  EXPECT_EQ(publish_key(SessionDecision{s, {}}), "ext:Spotify|Spotify||ts=true");
}

// With no active session, ticks 1 to 29 open no connection. Tick 30 connects, handshakes, pings,
// resets the counter to 0 and emits one connected status.
TEST_F(PresenceLoopTest, EveryThirtiethTickPingsAndReportsConnected) {
  ticks(29);
  EXPECT_TRUE(fake_->frames().empty());  // no active session: nothing to clear, no connection
  EXPECT_TRUE(app_.events().empty());
  ticks(1);
  EXPECT_EQ(loop_.tick_counter(), 0);
  auto frames = fake_->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[1].opcode, 3u);
  EXPECT_TRUE(frames[1].json()["nonce"].is_string());
  auto events = app_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "discord://status");
  EXPECT_EQ(compact_json(events[0].payload), R"({"status":"connected"})");

  ticks(29);
  EXPECT_EQ(app_.events().size(), 1u);
  ticks(1);
  EXPECT_EQ(app_.payloads("discord://status").size(), 2u);
  // The clear key is logged once on the first tick although nothing is sent; later pings and the
  // unchanged key add no lines.
  EXPECT_EQ(log_lines(log_), std::vector<std::string>{"INFO publishing: clear"});
}

// Ticks count while presence is off: the 30th skips its ping and restarts the count, so after
// re-enabling another full 30 ticks pass before the first connection.
TEST_F(PresenceLoopTest, PingIsSkippedWhilePresenceIsOffAndTheCountRestarts) {
  set_enabled(false);
  ticks(30);
  EXPECT_EQ(loop_.tick_counter(), 0);
  set_enabled(true);
  ticks(29);
  EXPECT_EQ(fake_->connections_accepted(), 0);
  ticks(1);
  EXPECT_EQ(app_.payloads("discord://status").size(), 1u);
}

// The 29 ticks spent off still count, so the first enabled tick is the 30th. Its ping opens the
// connection that the same tick's publish then reuses.
TEST_F(PresenceLoopTest, PingOpensThePipeThatTheSameTicksPublishUses) {
  set_enabled(false);
  ticks(29);
  set_enabled(true);
  set_active(playing_session());
  ticks(1);
  auto frames = fake_->frames();
  ASSERT_EQ(frames.size(), 3u);  // handshake, PING, SET_ACTIVITY on one connection
  EXPECT_EQ(frames[1].opcode, 3u);
  EXPECT_EQ(frames[2].json()["cmd"], "SET_ACTIVITY");
  // A single accepted connection shows the publish did not open a pipe of its own.
  EXPECT_EQ(fake_->connections_accepted(), 1);
}

// The publish opens the pipe itself, sends the activity and logs the key, but emits no status
// event; connected is reported by the ping on tick 30.
TEST_F(PresenceLoopTest, PublishThatOpensThePipeEmitsNoEvent) {
  set_active(playing_session());
  ticks(1);
  auto sent = activity_frames(*fake_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["details"], "Song");
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(state_.discord->is_connected());
  EXPECT_EQ(log_lines(log_), std::vector<std::string>{"INFO publishing: ext:Spotify|Spotify|Song|ts=false"});
}

// The three ways presence is off all behave alike.
struct OffCase {
  // `turn_off` changes the shared state the way one kind of off does, and the loop must notice it
  // on its next tick.
  const char* name;
  void (*turn_off)(AppState&);
};

class PresenceOff : public PresenceLoopTest, public ::testing::WithParamInterface<OffCase> {};

// After one publish, turning off sends a single null activity within 30 ticks and no ping frame.
// It emits and logs nothing, and leaves `last_publish_key` at the published key rather than clear.
TEST_P(PresenceOff, ClearsAPublishedActivityOnceWithAnOpenPipeAndNeverPings) {
  set_active(playing_session());
  ticks(1);
  ASSERT_EQ(activity_frames(*fake_).size(), 1u);
  log_.clear();
  GetParam().turn_off(state_);
  ticks(30);
  auto sent = activity_frames(*fake_);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].is_null());
  for (const auto& f : fake_->frames()) EXPECT_NE(f.opcode, 3u);
  EXPECT_TRUE(app_.events().empty());
  EXPECT_TRUE(log_lines(log_).empty());
  EXPECT_EQ(loop_.last_publish_key(), "ext:Spotify|Spotify|Song|ts=false");
}

// With the pipe already closed, off sends nothing and opens no new connection. The client still
// holds the activity, so a later explicit clear does send a null frame.
TEST_P(PresenceOff, SendsNothingWithAClosedPipeAndKeepsTheStoredActivity) {
  set_active(playing_session());
  ticks(1);
  ASSERT_EQ(activity_frames(*fake_).size(), 1u);
  fake_->set_frame_reply(FakeReply::close());
  ASSERT_FALSE(state_.discord->ping());  // the lost reply closes the pipe
  ASSERT_FALSE(state_.discord->is_connected());
  GetParam().turn_off(state_);
  std::size_t before = fake_->frames().size();
  ticks(5);
  EXPECT_EQ(fake_->frames().size(), before);
  EXPECT_EQ(fake_->connections_accepted(), 1);
  // Still stored: an explicit clear has something to take away and sends it.
  fake_->set_frame_reply(FakeReply::echo());
  ASSERT_TRUE(state_.discord->set_activity(std::nullopt));
  auto sent = activity_frames(*fake_);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].is_null());
}

// The three variants: presence switched off, the client id emptied, or `suspended` set directly on
// the state; test names come from the case name.
INSTANTIATE_TEST_SUITE_P(
    PresenceLoop, PresenceOff,
    ::testing::Values(
        OffCase{"Disabled", [](AppState& s) { s.settings.with([](Settings& v) { v.discord_enabled = false; }); }},
        OffCase{"NoClientId", [](AppState& s) { s.settings.with([](Settings& v) { v.discord_client_id.clear(); }); }},
        OffCase{"Suspended", [](AppState& s) { s.suspended = true; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a title the key changes and is logged, but the activity sent for it is null.
// `last_publish_key` still holds the formatted key, not clear.
TEST_F(PresenceLoopTest, SessionWithoutTitleAndArtistClearsWhileTheKeyStaysFormatted) {
  set_active(playing_session());
  ticks(1);
  MediaSession bare = playing_session();
  bare.title.reset();
  bare.artist.reset();
  set_active(bare);
  ticks(1);
  auto sent = activity_frames(*fake_);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].is_null());
  EXPECT_EQ(loop_.last_publish_key(), "ext:Spotify|Spotify||ts=false");
  EXPECT_EQ(log_lines(log_), (std::vector<std::string>{"INFO publishing: ext:Spotify|Spotify|Song|ts=false",
                                                      "INFO publishing: ext:Spotify|Spotify||ts=false"}));
}

// Three ticks per state show that repeats are silent. Setting `position_ms` flips ts to true, a
// new key logged once, and dropping the session logs clear as the third line.
TEST_F(PresenceLoopTest, KeyChangeIsLoggedOnceAndTheSameKeyNeverAgain) {
  MediaSession s = playing_session();
  set_active(s);
  ticks(3);
  s.position_ms = 1000;
  s.position_updated_at = wall_.now_ms();
  set_active(s);
  ticks(3);
  EXPECT_EQ(log_lines(log_), (std::vector<std::string>{"INFO publishing: ext:Spotify|Spotify|Song|ts=false",
                                                      "INFO publishing: ext:Spotify|Spotify|Song|ts=true"}));
  set_active(std::nullopt);
  ticks(2);
  EXPECT_EQ(log_lines(log_).back(), "INFO publishing: clear");
  EXPECT_EQ(log_lines(log_).size(), 3u);
}

// Each case uses its own session id, so its key is new. The first tick after the 15-tick interval
// sends it. A 300-character title is cut to 127 characters plus an ellipsis, and a one-character
// title gets a zero-width space appended.
TEST_F(PresenceLoopTest, TextsOutsideDiscordsLimitsArePublishedFittedAndAccepted) {
  struct Case {
    const char* name;
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::string details;  // as sent
  };
  const std::vector<Case> cases = {
      {"a 300-character title alone", std::string(300, 'l'), std::nullopt, std::string(127, 'l') + "…"},
      {"a one-character title", "A", "Band", "A\u200b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaSession s = playing_session();
    s.session_id = c.name;
    s.title = c.title;
    s.artist = c.artist;
    set_active(s);
    std::size_t before = activity_frames(*fake_).size();
    ticks(15);  // the first tick after the interval sends
    auto sent = activity_frames(*fake_);
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back()["details"], c.details);
  }
  // Every status is connected and no line is a WARN, so Discord accepted both fitted texts.
  for (const auto& status : app_.payloads("discord://status")) EXPECT_EQ(status["status"], "connected");
  for (const auto& line : log_lines(log_)) EXPECT_EQ(line.rfind("WARN", 0), std::string::npos) << line;
}

// A Discord error reply is logged as a WARN and reported once as an error status carrying the code
// and message.
TEST_F(PresenceLoopTest, ARefusedPublishIsReportedInDiscordsWordsAndTriedAgainAfterTheInterval) {
  fake_->set_frame_reply(FakeReply::error(4000, "child \"activity\" fails"));
  set_active(playing_session());
  ticks(1);
  const std::string error = R"(discord error 4000: child "activity" fails)";
  EXPECT_EQ(log_lines(log_), (std::vector<std::string>{"INFO publishing: ext:Spotify|Spotify|Song|ts=false",
                                                      "WARN presence publish failed: " + error}));
  auto events = app_.payloads("discord://status");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (nlohmann::json{{"message", error}, {"status", "error"}}));

  fake_->set_frame_reply(FakeReply::echo());
  // The failed key is not repeated for 14 ticks, then sent again on the 15th tick after the
  // failure. Once accepted, it is not resent and emits no new status.
  ticks(14);
  EXPECT_EQ(activity_frames(*fake_).size(), 1u) << "no repeat within 15 s";
  ticks(1);
  EXPECT_EQ(activity_frames(*fake_).size(), 2u) << "sent again: it was never published";
  ticks(5);
  EXPECT_EQ(activity_frames(*fake_).size(), 2u);
  EXPECT_EQ(app_.payloads("discord://status").size(), 1u);
}

// Saving a new application id ends the exchange that waits for Discord at
// that moment. That is no Discord failure: nothing is logged or shown as one,
// and the next tick publishes under the new id.
class NewIdDuringPublish : public PresenceLoopTest, public ::testing::WithParamInterface<bool> {};

// True stalls the handshake of the first connection. False stalls the reply to a publish of a
// changed title, after the monotonic clock has been moved past the publish interval.
TEST_P(NewIdDuringPublish, IsNoFailureAndTheNextTickPublishesUnderTheNewId) {
  using namespace std::chrono_literals;
  const bool in_handshake = GetParam();
  MediaSession s = playing_session();
  set_active(s);
  if (in_handshake) {
    fake_->set_handshake_reply(FakeReply::silent());
  } else {
    ticks(1);
    ASSERT_EQ(activity_frames(*fake_).size(), 1u);
    s.title = "Another song";
    set_active(s);
    // Advancing by `MIN_PUBLISH_INTERVAL` lets the next tick publish the changed title at once.
    mono_.advance(MIN_PUBLISH_INTERVAL);
    fake_->set_frame_reply(FakeReply::silent());
  }
  log_.clear();
  app_.clear();
  std::size_t before = fake_->frames().size();
  {
    // The tick runs on its own thread because it blocks in the silent exchange; waiting for one
    // more frame ensures it is inside that exchange before the id changes.
    testing::BackgroundCall tick([&] { loop_.tick(); });
    ASSERT_TRUE(fake_->wait_for_frames(before + 1));
    // What saving the settings does: the record first, then the client.
    state_.settings.with([](Settings& v) { v.discord_client_id = "42"; });
    state_.discord->set_client_id("42");
    ASSERT_TRUE(tick.wait_for(EXCHANGE_TIME_LIMIT + 10s)) << "hang guard";
  }
  // Ending the exchange this way emits no status event and logs no WARN.
  EXPECT_TRUE(app_.payloads("discord://status").empty());
  for (const auto& line : log_lines(log_)) EXPECT_EQ(line.rfind("WARN", 0), std::string::npos) << line;

  fake_->set_handshake_reply(FakeReply::ready());
  fake_->set_frame_reply(FakeReply::echo());
  ticks(1);
  auto frames = fake_->frames();
  ASSERT_GE(frames.size(), before + 3);
  // The frame before the activity is a fresh handshake with client id 42, so the tick reconnected
  // under the new id before publishing.
  EXPECT_EQ(frames[frames.size() - 2].payload, R"({"client_id":"42","v":1})");
  auto sent = activity_frames(*fake_);
  ASSERT_FALSE(sent.empty());
  // The details are the title set in this run: the changed title when the reply stalled, the
  // original when the handshake stalled.
  EXPECT_EQ(sent.back()["details"], *s.title);
  EXPECT_TRUE(app_.payloads("discord://status").empty());
  for (const auto& line : log_lines(log_)) EXPECT_EQ(line.rfind("WARN", 0), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(PresenceLoop, NewIdDuringPublish, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "InTheHandshake" : "AwaitingTheReply"; });

// No fake is created, so no endpoint exists; if a real one lies in /tmp, the test is skipped
// instead.
class PresenceWithoutDiscord : public PresenceLoopTest {
 protected:
  PresenceWithoutDiscord() : PresenceLoopTest(false) {}
  void SetUp() override {
    if (testing::real_discord_socket_in_tmp()) GTEST_SKIP() << "a discord-ipc socket lies in /tmp";
  }
};

// Each of the 30 ticks tries to publish, fails, logs a WARN and emits an error status. Tick 30
// also pings, which logs the pending reconnection exactly once.
TEST_F(PresenceWithoutDiscord, EveryTickReportsTheFailedPublishAndTick30AlsoLogsThePing) {
  set_active(playing_session());
  ticks(30);
  const std::string error = "discord not reachable: no local discord-ipc endpoint";
  auto events = app_.payloads("discord://status");
  ASSERT_EQ(events.size(), 30u);
  EXPECT_EQ(compact_json(events[29]), R"({"message":")" + error + R"(","status":"error"})");
  auto lines = log_lines(log_);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARN presence publish failed: " + error), 30);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "DEBUG discord reconnection pending"), 1);
  // The ping comes before the tick's publish.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], "DEBUG discord reconnection pending");
}

}  // namespace
}  // namespace tolvin
