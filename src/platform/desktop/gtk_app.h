/*
 * GtkDesktopApp is declared here as the GTK implementation of App. It owns the configuration, the
 * managed values, the hooks, the worker pool, the GtkApplication and its web context, the windows,
 * the tray and event delivery. The windows call back into it through window_event, invoke and
 * forget_window, and report showing through window_showing and window_shown, which drive delivery.
 * The static callbacks take the app as their user data pointer.
 */
#pragma once

// The application on GTK: one GtkApplication (a single instance through its
// unique name on the session bus), the windows made from the configuration,
// their web context, event delivery, the tray and the worker pool.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/desktop/desktop_app.h"
#include "platform/desktop/event_delivery.h"
#include "platform/desktop/tray.h"
#include "platform/desktop/web_window.h"
#include "platform/worker_pool.h"

namespace tolvin::platform {

class GtkDesktopApp final : public App {
 public:
  GtkDesktopApp(AppContext context, std::vector<std::pair<std::type_index, std::any>> managed, AppHooks hooks);

  void emit(std::string_view event, const nlohmann::json& payload) override;
  void emit_state(std::string_view event, std::function<nlohmann::json()> make) override;
  Window* get_window(std::string_view label) override;
  [[noreturn]] void exit(int code) override;
  Result<std::filesystem::path> resource_dir() const override;
  // Runs the task on the worker pool, not on the main thread.
  void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }
  void run_on_main(std::function<void()> task) override;
  const AppContext& context() const override { return context_; }
  Status build_tray(TrayConfig config) override;

  Result<int> run(int argc, char** argv);

  // Used by the windows.
  void window_event(Window& w, WindowEvent& e) {
    if (hooks_.window_event) hooks_.window_event(w, e);
  }
  // False when no invoke hook is set or the hook does not take the command.
  bool invoke(Invocation& inv) { return hooks_.invoke && hooks_.invoke(*this, inv); }
  void forget_window(WebWindow* w) {
    // Erasing the entry destroys the WebWindow it owns, so the caller must not use w afterwards.
    std::erase_if(windows_, [w](const auto& p) { return p.get() == w; });
  }
  // These forward to delivery, so a window that is about to be shown receives the newest payloads
  // first.
  void window_showing() { delivery_.window_showing(); }
  void window_shown() { delivery_.window_shown(); }

 protected:
  std::any& managed(std::type_index type) override;

 private:
  static void on_startup(GApplication*, gpointer self);
  static int on_command_line(GApplication*, GApplicationCommandLine* cmd, gpointer self);
  template <int Signal>
  static gboolean on_termination_signal(gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  void startup();
  WebKitWebContext* make_web_context();

  AppContext context_;
  std::vector<std::pair<std::type_index, std::any>> managed_;
  AppHooks hooks_;
  WorkerPool pool_;

  // Null until run creates it. startup and the signal handlers depend on it.
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<WebWindow>> windows_;
  // Set only when the setup hook fails. run returns it as an error.
  std::optional<std::string> setup_error_;
  // Set in make_web_context and passed to every window at creation.
  bool automation_ = false;
  Tray tray_;
  // Declared last, so it is built after windows_, which its page-list lambda reads.
  EventDelivery delivery_;
};

}  // namespace tolvin::platform
