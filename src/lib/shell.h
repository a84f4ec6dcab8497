#pragma once

// The application's assembly on the desktop framework: start-up, the setup
// hook, the command dispatcher and the tray and window handlers.

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/desktop/desktop_app.h"
#include "state/app_handle.h"
#include "state/app_state.h"

namespace tolvin {

// The whole start-up; returns only when the event loop does.
int run(int argc, char** argv);

// The application handle on the running framework: threads reach AppState
// and the window's events through it.
class WindowAppHandle final : public AppHandle {
 public:
  explicit WindowAppHandle(platform::App& app) : app_(app) {}
  AppState& state() override { return app_.state<AppState>(); }
  void emit(std::string_view event, const nlohmann::json& payload) override { app_.emit(event, payload); }
  void emit_state(std::string_view event, std::function<nlohmann::json()> make) override {
    app_.emit_state(event, std::move(make));
  }

 private:
  platform::App& app_;
};

// Channels, worker threads and the tray icon; an error when the tray cannot
// be built.
Status setup_app(platform::App& app);

// False for a name that is not one of the eleven commands.
bool invoke_handler(platform::App& app, platform::Invocation& invocation);

// The web-view window labelled "main"; nothing otherwise.
platform::Window* find_main_window(platform::App& app);

void on_tray_menu_event(platform::App& app, std::string_view item_id);
// The tray's Quit, and the end asked for by SIGTERM or SIGINT: clears the
// activity, says CLOSE to Discord and ends the process with 0.
void quit_application(platform::App& app);
void hide_on_close(platform::Window& window, platform::WindowEvent& event);
void on_second_instance(platform::App& app, std::vector<std::string> args, std::string working_dir);

}  // namespace tolvin
