#include <gtest/gtest.h>

#include "discord/client/discord_client.h"
#include "lib/fake_app.h"
#include "lib/shell.h"
#include "support/temp_env.h"

namespace tolvin {
namespace {

using testing::Answer;
using testing::FakeApp;

class InvokeHandlerTest : public ::testing::Test {
 protected:
  InvokeHandlerTest()
      : state(std::make_shared<AppState>(Settings{}, std::make_shared<DiscordClient>(""))), app(state) {}

  // Handled or not, and the answer when handled.
  std::optional<std::pair<bool, std::string>> call(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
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
  for (const char* name : {"", "get_setting", "Get_settings", "get_settings ", "pin_sessions", "list_session",
                           "media_controls", "window:show", "regenerate_extension_tokens"})
    EXPECT_EQ(call(name), std::nullopt) << name;
  for (const char* name : {"get_media_state", "list_sessions", "pin_session", "get_settings", "set_settings",
                           "clear_presence", "regenerate_extension_token", "media_control", "list_browsers",
                           "open_browser_extensions", "open_extension_folder"})
    EXPECT_NE(call(name), std::nullopt) << name;
}

TEST_F(InvokeHandlerTest, AnswersAreCompactJsonOrPlainText) {
  EXPECT_EQ(call("get_media_state"),
            std::pair(true, std::string(R"({"decision":null,"discord":"disconnected","platformLimited":false,"suspended":false})")));
  EXPECT_EQ(call("list_sessions"), std::pair(true, std::string("[]")));
  EXPECT_EQ(call("pin_session", {{"sessionId", "x"}}), std::pair(true, std::string("null")));
  EXPECT_EQ(call("pin_session"), std::pair(true, std::string("null")));
  EXPECT_EQ(call("pin_session", {{"sessionId", 1}}),
            std::pair(false, std::string("invalid args `sessionId` for command `pin_session`: invalid type: "
                                         "integer `1`, expected a string")));
  auto settings = call("get_settings");
  ASSERT_TRUE(settings && settings->first);
  EXPECT_TRUE(settings->second.starts_with(R"({"theme":"tolvin","discordEnabled":true,)")) << settings->second;
  EXPECT_EQ(call("set_settings", {{"settings", {{"discordClientId", "12"}}}}),
            std::pair(false, std::string("Discord Application ID must be 17 to 20 digits")));
  EXPECT_EQ(call("open_browser_extensions", {{"browser", "netscape"}}), std::pair(false, std::string("unknown browser")));
  EXPECT_EQ(call("open_extension_folder"), std::pair(false, std::string("unknown path")));
  auto token = call("regenerate_extension_token");
  ASSERT_TRUE(token && token->first);
  EXPECT_EQ(token->second, "\"" + state->extension_token->get() + "\"");
}

TEST_F(InvokeHandlerTest, MediaControlReadsItsArgumentsThenAnswersFromAWorker) {
  EXPECT_EQ(call("media_control", {{"sessionId", "mpv"}}),
            std::pair(false, std::string("invalid args `action` for command `media_control`: command media_control "
                                         "missing required key action")));
  EXPECT_EQ(call("media_control", {{"action", "bogus"}}),
            std::pair(false, std::string("invalid args `sessionId` for command `media_control`: command "
                                         "media_control missing required key sessionId")));
  EXPECT_EQ(call("media_control", {{"action", "next"}, {"sessionId", "mpv"}}),
            std::pair(false, std::string("media adapter is not running")));
  EXPECT_EQ(call("media_control", {{"action", "next"}, {"sessionId", "ext:Web"}}),
            std::pair(true, std::string("false")));
}

}  // namespace
}  // namespace tolvin
