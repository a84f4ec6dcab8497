/*
 * Drives the tray menu, close and second-start handlers against a FakeApp whose single FakeWindow
 * records each call by name, and checks the settings file under a scoped config home. Each test
 * builds a fresh AppState with default settings and a DiscordClient holding an 18-digit
 * application id. The handlers read and save through that shared state, and the test inspects the
 * same state. The quit tests also start a FakeDiscord in the test directory so the client has a
 * pipe to connect to. FakeApp reports an exit by throwing ExitRequested with the code.
 */
#include <gtest/gtest.h>

#include <thread>

#include "discord/client/discord_client.h"
#include "lib/fake_app.h"
#include "lib/shell.h"
#include "support/background_call.h"
#include "support/fake_discord.h"
#include "support/temp_env.h"

namespace tolvin {
namespace {

using testing::ExitRequested;
using testing::FakeApp;
using testing::FakeWindow;

class HandlersTest : public ::testing::Test {
 protected:
  HandlersTest()
      : state(std::make_shared<AppState>(Settings{}, std::make_shared<DiscordClient>("111111111111111111"))),
        app(state) {
    app.windows.push_back(std::make_unique<FakeWindow>("main"));
  }
  FakeWindow& window() { return *app.windows[0]; }
  // Reads settings.json from the scoped config home, so saves are checked on disk and not only in
  // memory.
  std::string file() { return testing::read_text(home.settings_dir() / "settings.json"); }

  // Declared before state and app, so the Discord directory and config home exist before AppState
  // is built and are torn down after it.
  testing::DiscordTestDir discord_dir;
  testing::ScopedConfigHome home;
  std::shared_ptr<AppState> state;
  FakeApp app;
};

TEST_F(HandlersTest, OpenAndSettingsShowAndFocusTheWindow) {
  // Both ids take the same path: show first, then set_focus, and neither one emits an app event.
  for (const char* id : {"open", "settings"}) {
    window().calls.clear();
    on_tray_menu_event(app, id);
    EXPECT_EQ(window().calls, (std::vector<std::string>{"show", "set_focus"})) << id;
  }
  EXPECT_TRUE(app.events.empty());
}

TEST_F(HandlersTest, ToggleFlipsAndSavesEachTime) {
  // Default settings have Discord enabled, so the first toggle turns it off, and each toggle
  // writes the file again.
  on_tray_menu_event(app, "toggle");
  EXPECT_FALSE(state->settings.get().discord_enabled);
  EXPECT_NE(file().find("\"discordEnabled\": false"), std::string::npos);
  on_tray_menu_event(app, "toggle");
  EXPECT_TRUE(state->settings.get().discord_enabled);
  EXPECT_NE(file().find("\"discordEnabled\": true"), std::string::npos);
}

TEST_F(HandlersTest, SuspendFollowsTheRuntimeFlag) {
  // The new value is the negation of the runtime suspended flag, and both that flag and the stored
  // presence_suspended take it.
  on_tray_menu_event(app, "suspend");
  EXPECT_TRUE(state->suspended.load());
  EXPECT_TRUE(state->settings.get().presence_suspended);
  EXPECT_NE(file().find("\"presenceSuspended\": true"), std::string::npos);
  // The window changed the stored value meanwhile; both end up the opposite
  // of the old runtime flag.
  state->settings.with([](Settings& s) { s.presence_suspended = false; });
  on_tray_menu_event(app, "suspend");
  EXPECT_FALSE(state->suspended.load());
  EXPECT_FALSE(state->settings.get().presence_suspended);
}

TEST_F(HandlersTest, UnknownItemsAndAMissingWindowDoNothing) {
  // Ids are matched exactly, so the capitalised id and the empty id fall through, touch no window
  // and leave the settings text empty.
  on_tray_menu_event(app, "Open");
  on_tray_menu_event(app, "");
  EXPECT_TRUE(window().calls.empty());
  EXPECT_EQ(file(), "");
  app.windows.clear();
  // A window labelled main but created without a webview is not taken as the main window, so open
  // and a second start have nothing to act on.
  app.windows.push_back(std::make_unique<FakeWindow>("main", /*webview=*/false));
  EXPECT_EQ(find_main_window(app), nullptr);
  on_tray_menu_event(app, "open");
  on_second_instance(app, {"tolvin-player"}, "/");
  EXPECT_TRUE(window().calls.empty());
}

TEST_F(HandlersTest, QuitClearsClosesAndExitsWithZero) {
  testing::FakeDiscord discord(discord_dir.path());
  // The ping connects the client, so quit finds a live connection to close.
  ASSERT_TRUE(state->discord->ping().has_value());
  try {
    on_tray_menu_event(app, "quit");
    FAIL() << "quit did not end the application";
  } catch (const ExitRequested& e) {
    EXPECT_EQ(e.code, 0);
  }
  // The CLOSE frame was written before the exit; the fake may still be reading it.
  std::vector<testing::ReceivedFrame> frames;
  // Polls up to 500 times at 10 ms, about five seconds, for a last frame with opcode 2.
  for (int i = 0; i < 500; ++i) {
    frames = discord.frames();
    if (!frames.empty() && frames.back().opcode == 2u) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames.back().opcode, 2u);
  // The closing frame carries an empty JSON object, and afterwards the client reports itself
  // disconnected.
  EXPECT_EQ(frames.back().payload, "{}");
  EXPECT_FALSE(state->discord->is_connected());
  EXPECT_EQ(file(), "");  // nothing is saved at quit
}

TEST_F(HandlersTest, QuitEndsWithinFiveSecondsWhileDiscordIsSilent) {
  using namespace std::chrono_literals;
  // Locals are destroyed in reverse order, so these two outlive the fake, whose teardown frees any
  // call still blocked on the pipe.
  std::optional<testing::BackgroundCall> presence, quit;  // joined after the fake is gone
  testing::FakeDiscord discord(discord_dir.path());
  nlohmann::json activity = {{"details", "Song"}, {"state", "Band"}, {"type", 2}};
  ASSERT_TRUE(state->discord->set_activity(activity).has_value());  // quit has something to clear
  // From here on the fake answers no frame, so each exchange stays open until its time limit.
  discord.set_frame_reply(testing::FakeReply::silent());
  // The presence thread is inside an exchange that gets no answer.
  presence.emplace([&] { (void)state->discord->ping(); });
  // Waiting for the third frame ensures the presence thread's ping has reached the fake before
  // quit starts.
  ASSERT_TRUE(discord.wait_for_frames(3));

  std::optional<int> code;
  // Quit runs on its own thread so the test can bound its duration; the exit code is captured so
  // ExitRequested does not escape the thread.
  quit.emplace([&] {
    try {
      on_tray_menu_event(app, "quit");
    } catch (const ExitRequested& e) {
      code = e.code;
    }
  });
  ASSERT_TRUE(quit->wait_for(5s)) << "quit waits for a Discord that does not answer";
  EXPECT_EQ(code, 0);
  // Let the goodbye's own exchanges run out before the fake goes.
  EXPECT_TRUE(discord.wait_for_peer_closes(2, EXCHANGE_TIME_LIMIT + 10s));
}

TEST_F(HandlersTest, QuitWithoutDiscordStillExits) {
  // With no Discord listening, quit still reaches the exit request.
  EXPECT_THROW(on_tray_menu_event(app, "quit"), ExitRequested);
}

TEST_F(HandlersTest, CloseRequestsOnlyHide) {
  // Only a CloseRequested event is vetoed and turned into a hide; a Focused event passes through
  // and the recorded calls stay at one.
  platform::WindowEvent close(platform::WindowEventKind::CloseRequested);
  hide_on_close(window(), close);
  EXPECT_TRUE(close.close_prevented());
  EXPECT_EQ(window().calls, std::vector<std::string>{"hide"});
  platform::WindowEvent focus(platform::WindowEventKind::Focused);
  hide_on_close(window(), focus);
  EXPECT_FALSE(focus.close_prevented());
  EXPECT_EQ(window().calls.size(), 1u);
}

TEST_F(HandlersTest, SecondStartShowsRestoresAndFocusesInThisOrder) {
  // The extra argument and the working directory do not change the sequence.
  on_second_instance(app, {"tolvin-player", "--anything"}, "/tmp");
  EXPECT_EQ(window().calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
}

}  // namespace
}  // namespace tolvin
