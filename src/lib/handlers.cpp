#include "lib/shell.h"

#include "settings/settings.h"

namespace tolvin {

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
    (void)state.discord->set_activity(std::nullopt);
    state.discord->close();
    app.exit(0);
  }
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
