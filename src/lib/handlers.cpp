#include "lib/shell.h"

#include <chrono>
#include <future>
#include <memory>

#include "discord/client/discord_client.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace tolvin {

namespace {

// The longest quit waits to clear the activity and write CLOSE. Each exchange
// has its own limit, but one already in progress on another thread comes
// first; a Discord that has stopped answering must not keep the program alive.
constexpr std::chrono::milliseconds QUIT_DISCORD_LIMIT{3500};

// Clears and closes on a thread of its own and waits for it at most the limit.
// The client is shared with that thread, which the exit then ends.
void say_goodbye_to_discord(const std::shared_ptr<DiscordClient>& discord) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  auto goodbye = [discord, done] {
    (void)discord->set_activity(std::nullopt);
    discord->close();
    done->set_value();
  };
  if (!platform::spawn_detached(goodbye)) {
    goodbye();
    return;
  }
  (void)finished.wait_for(QUIT_DISCORD_LIMIT);
}

}  // namespace

platform::Window* find_main_window(platform::App& app) {
  platform::Window* w = app.get_window("main");
  return (w && w->is_webview()) ? w : nullptr;
}

void on_tray_menu_event(platform::App& app, std::string_view item_id) {
  AppState& state = app.state<AppState>();
  if (item_id == "open" || item_id == "settings") {
    if (auto* w = find_main_window(app)) {
      (void)w->show();
      (void)w->set_focus();
    }
  } else if (item_id == "toggle") {
    state.settings.with([](Settings& s) {
      s.discord_enabled = !s.discord_enabled;
      (void)save_settings(s);
    });
  } else if (item_id == "suspend") {
    bool now = !state.suspended.load();
    state.suspended.store(now);
    state.settings.with([now](Settings& s) {
      s.presence_suspended = now;
      (void)save_settings(s);
    });
  } else if (item_id == "quit") {
    quit_application(app);
  }
}

void quit_application(platform::App& app) {
  say_goodbye_to_discord(app.state<AppState>().discord);
  app.exit(0);
}

void hide_on_close(platform::Window& window, platform::WindowEvent& event) {
  if (event.kind() != platform::WindowEventKind::CloseRequested) return;
  (void)window.hide();
  event.prevent_close();
}

void on_second_instance(platform::App& app, std::vector<std::string>, std::string) {
  if (auto* w = find_main_window(app)) {
    (void)w->show();
    (void)w->unminimize();
    (void)w->set_focus();
  }
}

}  // namespace tolvin
