/*
 * Checks that looking up AppState through FakeApp or a WindowAppHandle before any state is
 * registered ends the process with a message naming the type. It also checks that a registered
 * state comes back as that very instance.
 */
#include <gtest/gtest.h>

#include "discord/client/discord_client.h"
#include "lib/fake_app.h"
#include "lib/shell.h"

namespace tolvin {
namespace {

TEST(StateLookup, AStateThatWasNeverRegisteredStopsTheProgramWithItsName) {
  // The threadsafe style runs each death statement in a freshly started copy of the test binary
  // instead of a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected message is a regular expression, so its parentheses are escaped.
  const char* message = "state\\(\\) called before manage\\(\\) for tolvin_player_lib::state::AppState";
  EXPECT_DEATH(
      {
        testing::FakeApp app(nullptr);
        app.state<AppState>();
      },
      message);
  EXPECT_DEATH(
      {
        testing::FakeApp app(nullptr);
        WindowAppHandle handle(app);
        handle.state();
      },
      message);
}

TEST(StateLookup, ARegisteredStateIsTheOneInstance) {
  auto state = std::make_shared<AppState>(Settings{}, std::make_shared<DiscordClient>(""));
  testing::FakeApp app(state);
  WindowAppHandle handle(app);
  // Comparing addresses shows both lookups hand back the registered object itself.
  EXPECT_EQ(&app.state<AppState>(), state.get());
  EXPECT_EQ(&handle.state(), state.get());
}

}  // namespace
}  // namespace tolvin
