/*
 * Calls invoke_handler with named window commands and JSON arguments, and checks whether each is
 * handled and what its responder receives. The fixture's call() pairs each Invocation with an
 * Answer and returns nullopt when the dispatcher declines the name. Otherwise it waits for the
 * answer as an (ok, text) pair. A derived fixture connects the DiscordClient to a FakeDiscord and
 * leaves a PING unanswered. It then times how long dispatching a save or a clear holds the caller,
 * and checks the frames the fake recorded.
 */
#include <gtest/gtest.h>

#include "discord/client/discord_client.h"
#include "lib/fake_app.h"
#include "support/background_call.h"
#include "support/fake_discord.h"
#include "lib/shell.h"
#include "support/temp_env.h"

namespace tolvin {
namespace {

using testing::Answer;
using testing::FakeApp;

class InvokeHandlerTest : public ::testing::Test {
 protected:
  // The client starts with an empty application id; the derived fixture gives it a real id through
  // set_settings.
  InvokeHandlerTest()
      : state(std::make_shared<AppState>(Settings{}, std::make_shared<DiscordClient>(""))), app(state) {}

  // Handled or not, and the answer when handled.
  std::optional<std::pair<bool, std::string>> call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    // Each Answer is kept in answers, so a responder fired late by a background task still has a
    // live target.
    auto answer = std::make_shared<Answer>();
    answers.push_back(answer);
    platform::Invocation inv{cmd, std::move(args), answer->responder()};
    if (!invoke_handler(app, inv)) return std::nullopt;
    return answer->wait();
  }

  testing::ScopedConfigHome home;
  std::vector<std::shared_ptr<Answer>> answers;  // outlive the app's tasks
  std::shared_ptr<AppState> state;
  FakeApp app;
};

TEST_F(InvokeHandlerTest, OnlyTheElevenNamesAreHandled) {
  // Near misses are all declined, as is the empty name: different case, a trailing space, a plural
  // or singular form, or a prefix.
  for (const char* name : {"", "get_setting", "Get_settings", "get_settings ", "pin_sessions", "list_session",
                           "media_controls", "window:show", "regenerate_extension_tokens"})
    EXPECT_EQ(call(name), std::nullopt) << name;
  // Each of these eleven is handled even with empty arguments; whether its answer is ok does not
  // matter here.
  for (const char* name : {"get_media_state", "list_sessions", "pin_session", "get_settings", "set_settings",
                           "clear_presence", "regenerate_extension_token", "media_control", "list_browsers",
                           "open_browser_extensions", "open_extension_folder"})
    EXPECT_NE(call(name), std::nullopt) << name;
}

TEST_F(InvokeHandlerTest, AnswersAreCompactJsonOrPlainText) {
  // Answers are serialised without spaces; with no connection and no session, the state reports
  // Discord disconnected and a null decision.
  EXPECT_EQ(call("get_media_state"),
            std::pair(true, std::string(R"({"decision":null,"discord":"disconnected","platformLimited":false,"suspended":false})")));
  EXPECT_EQ(call("list_sessions"), std::pair(true, std::string("[]")));
  // pin_session answers null both with a string id and with no id at all, but a non-string id is
  // refused with the argument-type message.
  EXPECT_EQ(call("pin_session", {{"sessionId", "x"}}), std::pair(true, std::string("null")));
  EXPECT_EQ(call("pin_session"), std::pair(true, std::string("null")));
  EXPECT_EQ(call("pin_session", {{"sessionId", 1}}),
            std::pair(false, std::string("invalid args `sessionId` for command `pin_session`: invalid type: "
                                         "integer `1`, expected a string")));
  auto settings = call("get_settings");
  ASSERT_TRUE(settings && settings->first);
  // Only the start is checked, so any further fields may follow.
  EXPECT_TRUE(settings->second.starts_with(R"({"theme":"tolvin","discordEnabled":true,)")) << settings->second;
  // A two-digit id fails the 17-to-20 digit rule, and the error text is the answer.
  EXPECT_EQ(call("set_settings", {{"settings", {{"discordClientId", "12"}}}}),
            std::pair(false, std::string("Discord Application ID must be 17 to 20 digits")));
  EXPECT_EQ(call("open_browser_extensions", {{"browser", "netscape"}}), std::pair(false, std::string("unknown browser")));
  EXPECT_EQ(call("open_extension_folder"), std::pair(false, std::string("unknown path")));
  auto token = call("regenerate_extension_token");
  ASSERT_TRUE(token && token->first);
  // The token answer is the JSON string of the value now stored in state, so the stored token is
  // replaced before the answer goes out.
  EXPECT_EQ(token->second, "\"" + state->extension_token->get() + "\"");
}

TEST_F(InvokeHandlerTest, MediaControlReadsItsArgumentsThenAnswersFromAWorker) {
  // With one key missing, the error names that key. A bogus action with no sessionId reports the
  // sessionId, so the action's value is not judged before both keys are present.
  EXPECT_EQ(call("media_control", {{"sessionId", "mpv"}}),
            std::pair(false, std::string("invalid args `action` for command `media_control`: command media_control "
                                         "missing required key action")));
  EXPECT_EQ(call("media_control", {{"action", "bogus"}}),
            std::pair(false, std::string("invalid args `sessionId` for command `media_control`: command "
                                         "media_control missing required key sessionId")));
  // A well-formed request for the mpv session fails because no media adapter runs here, while an
  // ext: session is answered with false.
  EXPECT_EQ(call("media_control", {{"action", "next"}, {"sessionId", "mpv"}}),
            std::pair(false, std::string("media adapter is not running")));
  EXPECT_EQ(call("media_control", {{"action", "next"}, {"sessionId", "ext:Web"}}),
            std::pair(true, std::string("false")));
}

// Save with a new application id and Clear while Discord hangs in the middle
// of an exchange (a PING that it never answers): the dispatcher comes back at
// once instead of waiting for the exchange's time limit.
class WindowCommandsWhileDiscordHangs : public InvokeHandlerTest {
 protected:
  // Both ids are 18 digits, inside the range set_settings accepts, and they differ so the
  // handshakes show which one each connection used.
  static constexpr const char* FIRST_ID = "111111111111111111";
  static constexpr const char* SECOND_ID = "222222222222222222";
  // Far under the exchange's limit, which the old code waited for.
  static constexpr auto AT_ONCE = EXCHANGE_TIME_LIMIT / 2;

  static nlohmann::json settings_with_id(const char* id) { return {{"settings", {{"discordClientId", id}}}}; }

  // Connects, optionally publishes, then leaves a PING waiting for Discord.
  void hold_an_exchange(bool publish_first) {
    // Saving the first id is what gives the client an application id; the ping then shows it
    // connects to the fake.
    ASSERT_EQ(call("set_settings", settings_with_id(FIRST_ID)), std::pair(true, std::string("null")));
    ASSERT_TRUE(state->discord->ping());
    if (publish_first) {
      ASSERT_TRUE(state->discord->set_activity(nlohmann::json{{"details", "Song"}, {"state", "Band"}}));
    }
    // Counting frames before going silent lets the wait below key on exactly the next frame, the
    // held PING.
    std::size_t frames = discord.frames().size();
    discord.set_frame_reply(testing::FakeReply::silent());
    // held_result starts as ok, so a failing value afterwards can only come from this ping.
    held.emplace([this] { held_result = state->discord->ping(); });
    ASSERT_TRUE(discord.wait_for_frames(frames + 1)) << "the PING reaches Discord";
  }

  // Calls the dispatcher directly and measures how long it keeps the caller.
  std::chrono::steady_clock::duration dispatch(const std::string& cmd, nlohmann::json args,
                                               std::shared_ptr<testing::Answer>& answer) {
    // Kept in answers as call() does, but not waited on here, so the caller can measure how long
    // invoke_handler itself blocks.
    answer = std::make_shared<testing::Answer>();
    answers.push_back(answer);
    platform::Invocation inv{cmd, std::move(args), answer->responder()};
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(invoke_handler(app, inv));
    return std::chrono::steady_clock::now() - start;
  }

  testing::DiscordTestDir dir;
  Status held_result = Status::ok();
  std::optional<testing::BackgroundCall> held;  // before the fake, which releases it
  // Declared last, so it is built after held and destroyed before it.
  testing::FakeDiscord discord{dir.path()};
};

TEST_F(WindowCommandsWhileDiscordHangs, SaveWithANewIdAnswersAtOnce) {
  hold_an_exchange(false);
  std::shared_ptr<testing::Answer> answer;
  auto took = dispatch("set_settings", settings_with_id(SECOND_ID), answer);
  // The answer is already present: a zero wait still finds ok and null. The client has also
  // dropped its connection under the old id.
  EXPECT_LT(took, AT_ONCE);
  EXPECT_EQ(answer->wait(std::chrono::milliseconds(0)), std::pair(true, std::string("null")));
  EXPECT_FALSE(state->discord->is_connected());

  // The held ping fails once its exchange runs out; echo then lets a fresh ping connect again.
  ASSERT_TRUE(held->wait_for(EXCHANGE_TIME_LIMIT + std::chrono::seconds(10))) << "hang guard";
  EXPECT_FALSE(held_result) << "the exchange under the old id ends without an answer";
  discord.set_frame_reply(testing::FakeReply::echo());
  ASSERT_TRUE(state->discord->ping());
  std::vector<std::string> handshakes;
  for (const auto& f : discord.frames())
    if (f.opcode == 0) handshakes.push_back(f.json()["client_id"]);
  EXPECT_EQ(handshakes, (std::vector<std::string>{FIRST_ID, SECOND_ID}));
}

TEST_F(WindowCommandsWhileDiscordHangs, ClearReturnsAtOnceAndAnswersWhenDone) {
  hold_an_exchange(true);
  std::shared_ptr<testing::Answer> answer;
  auto took = dispatch("clear_presence", nlohmann::json::object(), answer);
  // held still running proves the dispatcher did not wait for the pipe.
  EXPECT_LT(took, AT_ONCE);
  EXPECT_FALSE(held->finished()) << "the dispatcher came back while Discord still held the pipe";
  ASSERT_TRUE(held->wait_for(EXCHANGE_TIME_LIMIT + std::chrono::seconds(10))) << "hang guard";
  discord.set_frame_reply(testing::FakeReply::echo());  // Discord recovers
  // The clear is answered only after the held exchange ends and the fake echoes again, so the wait
  // allows two exchange limits plus slack.
  EXPECT_EQ(answer->wait(EXCHANGE_TIME_LIMIT * 2 + std::chrono::seconds(10)),
            std::pair(true, std::string("null")));
  std::vector<nlohmann::json> cleared;
  for (const auto& f : discord.frames())
    if (f.opcode == 1 && f.json()["args"]["activity"].is_null()) cleared.push_back(f.json());
  EXPECT_EQ(cleared.size(), 1u) << "the clear went out once the pipe was free";
}

}  // namespace
}  // namespace tolvin
