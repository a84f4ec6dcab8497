/*
 * Tests the command layer that reads JSON arguments and reads or changes a shared AppState. The
 * argument readers turn JSON values into typed ones and build error texts that name the key and
 * the command. The commands list and pin media sessions, get and set settings with normalisation
 * and saving, regenerate the extension token, and forward media actions to an adapter over a
 * channel. The fixture gives every test a temporary Discord folder and config home, so saves land
 * in a test folder. Most settings tests reset state.settings before each sub-case and compare both
 * memory and the saved file.
 */
#include "lib/commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "discord/client/discord_client.h"
#include "support/fake_discord.h"
#include "support/temp_env.h"

namespace tolvin {
namespace {

using testing::DiscordTestDir;
using testing::FakeDiscord;
using testing::ScopedConfigHome;

// The stored token each test starts from. The "token ignored" case expects it to survive a
// set_settings call that sends another token.
constexpr const char* kOldToken = "1111111111111111111111111111111111111111111111111111111111111111";

Settings stored_settings() {
  Settings s;
  s.extension_token = kOldToken;
  return s;
}

class CommandsTest : public ::testing::Test {
 protected:
  // discord_dir and home are declared before state, so both are in place before AppState is built
  // from the stored settings.
  CommandsTest() : state(stored_settings(), std::make_shared<DiscordClient>("")) {}

  // When no save has happened, this reads as an empty text, which the rejected-id test relies on.
  std::string settings_file() { return testing::read_text(home.settings_dir() / "settings.json"); }
  // Makes every later save fail: the settings folder is a plain file.
  void break_settings_folder() {
    // The folder is removed first so that a plain file can take its name.
    std::filesystem::remove_all(home.settings_dir());
    testing::write_text(home.settings_dir(), "not a folder");
  }

  DiscordTestDir discord_dir;
  ScopedConfigHome home;
  AppState state;
};

// Only the id varies between sessions; the source and title are fixed.
MediaSession session(std::string id) {
  MediaSession s;
  s.session_id = std::move(id);
  s.source_name = "Player";
  s.title = "Song";
  return s;
}

TEST(ArgumentReaders, TextsNameTheKeyAndTheCommand) {
  // An integer, a null and a string cover the type error, the null case and the success case.
  nlohmann::json args = {{"action", 5}, {"sessionId", nullptr}, {"browser", "edge"}};
  EXPECT_EQ(read_string_arg(args, "browser", "open_browser_extensions").value(), "edge");
  EXPECT_EQ(read_string_arg(args, "action", "media_control").error(),
            "invalid args `action` for command `media_control`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_string_arg(args, "missing", "media_control").error(),
            "invalid args `missing` for command `media_control`: command media_control missing required key missing");
  // A required string may not be null; the optional one may.
  EXPECT_FALSE(read_string_arg(args, "sessionId", "media_control").has_value());
  // For the optional reader, a null value and a missing key both give an empty optional rather
  // than an error.
  EXPECT_EQ(read_optional_string_arg(args, "sessionId", "pin_session").value(), std::nullopt);
  EXPECT_EQ(read_optional_string_arg(nlohmann::json::object(), "sessionId", "pin_session").value(), std::nullopt);
  EXPECT_EQ(read_optional_string_arg({{"sessionId", "a"}}, "sessionId", "pin_session").value(), "a");
  EXPECT_EQ(read_optional_string_arg({{"sessionId", true}}, "sessionId", "pin_session").error(),
            "invalid args `sessionId` for command `pin_session`: invalid type: boolean `true`, expected a string");
}

TEST(ArgumentReaders, SettingsAreReadByTheFileRules) {
  // The unknown key is accepted and dropped rather than rejected.
  auto ok = read_settings_arg({{"settings", {{"theme", "milk"}, {"unknown", 1}}}}, "settings", "set_settings");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok.value().theme, "milk");
  EXPECT_EQ(ok.value().extension_port, 45615);  // a missing key takes its default
  // Each bad value must be rejected: a fractional interval, a negative interval, a port above
  // 65535, a string where a flag is expected, and a value that is not an object. Every one is
  // reported under the prefix that names the key and the command.
  for (nlohmann::json bad : {nlohmann::json{{"minUpdateIntervalMs", 16100.5}}, nlohmann::json{{"minUpdateIntervalMs", -1}},
                             nlohmann::json{{"extensionPort", 65536}}, nlohmann::json{{"discordEnabled", "yes"}},
                             nlohmann::json("text")}) {
    auto r = read_settings_arg({{"settings", bad}}, "settings", "set_settings");
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().starts_with("invalid args `settings` for command `set_settings`: ")) << r.error();
  }
  // The settings key itself is missing here.
  EXPECT_FALSE(read_settings_arg(nlohmann::json::object(), "settings", "set_settings").has_value());
}

TEST_F(CommandsTest, ListSessionsSortsIdsAsBytesAndWritesRecords) {
  EXPECT_EQ(list_sessions(state), nlohmann::ordered_json::array());
  state.media.with([](MediaState& m) {
    // The ids are inserted out of order to check the sorting that list_sessions applies.
    for (const char* id : {"ext:b", "abc", "Zed", "ext:a", "ab"}) m.sessions[id] = session(id);
  });
  auto list = list_sessions(state);
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s["sessionId"]);
  // Byte order puts "Zed" first, since an uppercase letter sorts below every lowercase one. A
  // prefix such as "ab" comes before the longer "abc".
  EXPECT_EQ(ids, (std::vector<std::string>{"Zed", "ab", "abc", "ext:a", "ext:b"}));
  EXPECT_EQ(list[0].begin().key(), "sessionId");  // declaration order, not byte order
}

TEST_F(CommandsTest, PinSessionClearsTheActiveSessionAndTheCandidate) {
  state.media.with([](MediaState& m) {
    m.active_session_id = "a";
    m.switch_candidate_id = "b";
    m.switch_candidate_since = 5;
  });
  // The id does not have to name a known session; it is stored as given.
  pin_session(state, "unknown-id");
  auto m = state.media.get();
  EXPECT_EQ(m.pinned_session_id, "unknown-id");
  EXPECT_FALSE(m.active_session_id || m.switch_candidate_id || m.switch_candidate_since);
  state.media.with([](MediaState& m) { m.active_session_id = "a"; });
  // An empty optional unpins, and it also clears an active session set after the pin.
  pin_session(state, std::nullopt);
  m = state.media.get();
  EXPECT_FALSE(m.pinned_session_id || m.active_session_id);
}

TEST_F(CommandsTest, GetSettingsHasTheElevenKeysInOrder) {
  auto j = get_settings(state);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"theme", "discordEnabled", "discordClientId", "presenceSuspended",
                                            "minUpdateIntervalMs", "language", "diagnosticsEnabled",
                                            "extensionEnabled", "extensionPort", "extensionToken", "uploadCovers"}));
  // The stored token is exposed as is by get_settings.
  EXPECT_EQ(j["extensionToken"], kOldToken);
}

TEST_F(CommandsTest, SetSettingsNormalisesWhatItStores) {
  struct Case {
    const char* what;
    std::function<void(Settings&)> sent;
    std::function<void(Settings&)> stored;
  };
  // Each case changes one thing on the sent settings and says what the stored result must be. From
  // these cases: a theme it does not accept, and an empty one, become "tolvin". Blanks around the
  // id are trimmed, including an ideographic space. The interval is clamped so that 0 becomes
  // 15000 and 1000000 becomes 300000. Language is case sensitive, so "RU" falls back to "en". A
  // port of 80 is raised to 1024. A sent token is ignored.
  const Case cases[] = {
      {"theme Silver", [](Settings& s) { s.theme = "Silver"; }, [](Settings& s) { s.theme = "tolvin"; }},
      {"theme milk", [](Settings& s) { s.theme = "milk"; }, [](Settings& s) { s.theme = "milk"; }},
      {"theme empty", [](Settings& s) { s.theme = ""; }, [](Settings& s) { s.theme = "tolvin"; }},
      {"id with blanks", [](Settings& s) { s.discord_client_id = " \t123456789012345678\u3000"; },
       [](Settings& s) { s.discord_client_id = "123456789012345678"; }},
      {"empty id", [](Settings& s) { s.discord_client_id = ""; }, [](Settings& s) { s.discord_client_id = ""; }},
      {"interval 0", [](Settings& s) { s.min_update_interval_ms = 0; },
       [](Settings& s) { s.min_update_interval_ms = 15000; }},
      {"interval 16100", [](Settings& s) { s.min_update_interval_ms = 16100; },
       [](Settings& s) { s.min_update_interval_ms = 16100; }},
      {"interval 1000000", [](Settings& s) { s.min_update_interval_ms = 1000000; },
       [](Settings& s) { s.min_update_interval_ms = 300000; }},
      {"language RU", [](Settings& s) { s.language = "RU"; }, [](Settings& s) { s.language = "en"; }},
      {"language ru", [](Settings& s) { s.language = "ru"; }, [](Settings& s) { s.language = "ru"; }},
      {"port 80", [](Settings& s) { s.extension_port = 80; }, [](Settings& s) { s.extension_port = 1024; }},
      {"port 1025", [](Settings& s) { s.extension_port = 1025; }, [](Settings& s) { s.extension_port = 1025; }},
      {"token ignored", [](Settings& s) { s.extension_token = "other"; }, [](Settings&) {}},
      {"flags", [](Settings& s) {
         s.discord_enabled = false;
         s.presence_suspended = true;
         s.upload_covers = true;
         s.diagnostics_enabled = true;
         s.extension_enabled = false;
       },
       [](Settings& s) {
         s.discord_enabled = false;
         s.presence_suspended = true;
         s.upload_covers = true;
         s.diagnostics_enabled = true;
         s.extension_enabled = false;
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from the same stored settings, so one case cannot leak into the next.
    state.settings.set(stored_settings());
    Settings sent = stored_settings();
    c.sent(sent);
    Settings expected = stored_settings();
    c.stored(expected);
    ASSERT_TRUE(set_settings(state, sent).has_value()) << c.what;
    EXPECT_EQ(state.settings.get(), expected) << c.what;
    // The saved file must equal serialize_settings of the expected settings byte for byte, so
    // normalised values are what get written.
    EXPECT_EQ(settings_file(), serialize_settings(expected)) << c.what;
  }
  // The runtime flag belongs to the tray alone.
  EXPECT_FALSE(state.suspended.load());
}

TEST_F(CommandsTest, SetSettingsRejectsABadIdButKeepsTheThemeInMemory) {
  // The ids tried are 16 digits (too short), 21 digits (too long), digits followed by a letter,
  // and 18 fullwidth digits, which are not ASCII digits.
  for (const char* id : {"1234567890123456", "123456789012345678901", "12345678901234567a",
                         "１２３４５６７８９０１２３４５６７８"}) {
    state.settings.set(stored_settings());
    Settings sent = stored_settings();
    sent.theme = "indigo";
    sent.language = "ru";
    sent.discord_client_id = id;
    auto r = set_settings(state, sent);
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error(), "Discord Application ID must be 17 to 20 digits");
    Settings expected = stored_settings();
    expected.theme = "indigo";
    // After a rejected id, the new theme stays in memory but the new language does not.
    EXPECT_EQ(state.settings.get(), expected) << id;
  }
  EXPECT_EQ(settings_file(), "");  // nothing was saved
}

TEST_F(CommandsTest, SetSettingsReportsAFailedSaveAndKeepsTheValues) {
  break_settings_folder();
  Settings sent = stored_settings();
  sent.language = "ru";
  auto r = set_settings(state, sent);
  ASSERT_FALSE(r.has_value());
  // save_settings is called directly on the same settings to get the exact error text that
  // set_settings is expected to pass on.
  auto direct = save_settings(sent);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(r.error(), direct.error());
  // The values stay in memory even though the save failed.
  EXPECT_EQ(state.settings.get().language, "ru");
}

TEST_F(CommandsTest, SetSettingsRetargetsDiscordOnlyWhenTheIdChanges) {
  FakeDiscord discord(discord_dir.path());
  const std::string first = "111111111111111111";
  const std::string second = "222222222222222222";
  Settings sent = stored_settings();
  sent.discord_client_id = first;
  ASSERT_TRUE(set_settings(state, sent).has_value());
  // The ping must succeed and leave the client connected to the fake, which records each frame it
  // receives.
  ASSERT_TRUE(state.discord->ping().has_value());
  ASSERT_TRUE(state.discord->is_connected());

  // The same id again keeps the open pipe.
  ASSERT_TRUE(set_settings(state, sent).has_value());
  EXPECT_TRUE(state.discord->is_connected());
  // One accepted connection shows that sending the same id again did not reconnect.
  EXPECT_EQ(discord.connections_accepted(), 1);

  sent.discord_client_id = second;
  ASSERT_TRUE(set_settings(state, sent).has_value());
  // A changed id drops the pipe at once; the next ping reconnects.
  EXPECT_FALSE(state.discord->is_connected());
  ASSERT_TRUE(state.discord->ping().has_value());
  auto frames = discord.frames();
  // The frames include two handshakes (opcode 0) plus at least the pings, and the handshakes carry
  // the first id and then the second.
  ASSERT_GE(frames.size(), 3u);
  std::vector<std::string> handshakes;
  for (const auto& f : frames)
    if (f.opcode == 0) handshakes.push_back(f.json()["client_id"]);
  EXPECT_EQ(handshakes, (std::vector<std::string>{first, second}));
  // The pipe was dropped without a CLOSE frame.
  for (const auto& f : frames) EXPECT_NE(f.opcode, 2u);
}

TEST_F(CommandsTest, RegenerateTokenReplacesTheSharedTokenOnlyAfterASave) {
  auto r = regenerate_extension_token(state);
  ASSERT_TRUE(r.has_value()) << r.error();
  std::string token = r.value();
  EXPECT_EQ(token.size(), 64u);
  // The new token is 64 lowercase hexadecimal characters, and it is already in the shared token
  // and in the saved file.
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(state.extension_token->get(), token);
  EXPECT_NE(settings_file().find(token), std::string::npos);

  break_settings_folder();
  auto failed = regenerate_extension_token(state);
  ASSERT_FALSE(failed.has_value());
  // The failed save reports the same error that a direct save of the in-memory settings gives.
  EXPECT_EQ(failed.error(), save_settings(state.settings.get()).error());
  EXPECT_NE(state.settings.get().extension_token, token);  // get_settings shows the new one
  // The shared token is replaced only after a successful save, so a failed regeneration leaves the
  // previous one in place.
  EXPECT_EQ(state.extension_token->get(), token);           // the bridge keeps the old one
}

class MediaControlTest : public CommandsTest {
 protected:
  // An adapter that answers every Control with `reply` until the channel closes.
  Receiver<AdapterCommand> install_adapter() {
    // Only the sending end goes into state; the test holds the receiver and plays the adapter
    // itself. Dropping the receiver closes the channel.
    auto [tx, rx] = channel<AdapterCommand>();
    state.adapter_tx.set(tx);
    return std::move(rx);
  }
};

TEST_F(MediaControlTest, ActionIsCheckedFirstAndUncontrollableIdsAnswerFalse) {
  for (const char* action : {"PlayPause", "play", "", "stop"})
    EXPECT_EQ(media_control(state, action, "").error(), "unknown action") << action;
  auto rx = install_adapter();
  // An empty id, and an id with the ext: prefix as below, answer false without sending anything to
  // the adapter.
  EXPECT_EQ(media_control(state, "next", "").value(), false);
  EXPECT_EQ(media_control(state, "previous", "ext:YouTube").value(), false);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Timeout);  // nothing reached the adapter
}

TEST_F(MediaControlTest, NoAdapterAndStoppedAdapter) {
  // No sender in state gives "not running"; a sender whose receiver left at the end of the block
  // gives "stopped".
  EXPECT_EQ(media_control(state, "playPause", "mpv").error(), "media adapter is not running");
  { auto rx = install_adapter(); }
  EXPECT_EQ(media_control(state, "playPause", "mpv").error(), "media adapter stopped");
}

TEST_F(MediaControlTest, TheAdaptersAnswerIsPassedOn) {
  auto rx = install_adapter();
  std::thread adapter([&] {
    // The three replies are answered in order: ok(true) and ok(false) come back as values, and err
    // comes back as the error text.
    std::vector<ControlReply> replies = {ControlReply::ok(true), ControlReply::ok(false),
                                         ControlReply::err("session is no longer active")};
    for (auto& reply : replies) {
      auto cmd = rx.recv_timeout(std::chrono::seconds(10));
      ASSERT_EQ(cmd.status, RecvStatus::Ok);
      auto& control = std::get<AdapterCommandControl>(*cmd.value);
      EXPECT_EQ(control.session_id, "mpv");
      control.reply.send(std::move(reply));
    }
  });
  EXPECT_EQ(media_control(state, "playPause", "mpv").value(), true);
  EXPECT_EQ(media_control(state, "next", "mpv").value(), false);
  EXPECT_EQ(media_control(state, "previous", "mpv").error(), "session is no longer active");
  adapter.join();
}

TEST_F(MediaControlTest, NoAnswerInTimeOrADroppedReplyIsNoResponse) {
  auto rx = install_adapter();
  // With a 50 ms time-out and no one receiving, the command gives up, but the command it sent
  // stays queued.
  EXPECT_EQ(media_control(state, "next", "mpv", std::chrono::milliseconds(50)).error(), "source did not respond");
  std::thread adapter([&] {
    // The adapter first receives the timed-out command and then the second one. It lets the second
    // one's reply go without answering, which the caller also reports as no response.
    auto cmd = rx.recv_timeout(std::chrono::seconds(10));
    ASSERT_EQ(cmd.status, RecvStatus::Ok);  // the timed-out command, then this one
    cmd = rx.recv_timeout(std::chrono::seconds(10));
    ASSERT_EQ(cmd.status, RecvStatus::Ok);
    // dropped without an answer
  });
  EXPECT_EQ(media_control(state, "next", "mpv").error(), "source did not respond");
  adapter.join();
}

}  // namespace
}  // namespace tolvin
