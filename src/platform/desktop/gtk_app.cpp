/*
 * GtkDesktopApp runs the program on GTK. run creates the GtkApplication, connects its startup and
 * command-line signals and blocks in the main loop. startup then builds the web context, one
 * WebWindow per configured window and the setup hook, in that order. Events from emit and
 * emit_state go through EventDelivery, which reads its page list from windows_ at each delivery.
 * Command lines forwarded by later launches reach the second_instance hook, and termination
 * signals reach the terminate hook, both on the main thread.
 */
#include "platform/desktop/gtk_app.h"

#include <glib-unix.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>

#include "common/json_text.h"
#include "common/log.h"
#include "platform/desktop/desktop_log.h"
#include "platform/desktop/main_thread.h"
#include "platform/desktop/page_schemes.h"
#include "platform/process.h"

namespace tolvin::platform {

namespace {
// Size of the pool that spawn hands tasks to. These tasks run off the main thread.
constexpr unsigned kWorkerThreads = 4;
}

GtkDesktopApp::GtkDesktopApp(AppContext context, std::vector<std::pair<std::type_index, std::any>> managed,
                             AppHooks hooks)
    : context_(std::move(context)),
      managed_(std::move(managed)),
      hooks_(std::move(hooks)),
      pool_(kWorkerThreads),
      delivery_(post_to_main, [this] {
        std::vector<EventPage*> pages;
        for (auto& w : windows_) pages.push_back(w.get());
        return pages;
      }) {}

void GtkDesktopApp::emit(std::string_view event, const nlohmann::json& payload) {
  // The JSON text is made here, on the calling thread, so the payload cannot change afterwards.
  // The queued maker only returns that text.
  delivery_.queue(event, [text = compact_json(payload)] { return text; });
}

void GtkDesktopApp::emit_state(std::string_view event, std::function<nlohmann::json()> make) {
  // Unlike emit, make runs on the main thread at delivery time. It never runs if a newer event of
  // the same name replaces this one first.
  delivery_.queue(event, [make = std::move(make)] { return compact_json(make()); });
}

Window* GtkDesktopApp::get_window(std::string_view label) {
  // The first window whose label matches wins. Null when none does.
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

void GtkDesktopApp::exit(int code) {
  // exit never returns, so the tray image is removed here; the cleanup after g_application_run in
  // run is never reached.
  tray_.remove_image();
  exit_process(code);
}

Result<std::filesystem::path> GtkDesktopApp::resource_dir() const {
  auto exe = executable_path();
  // When the executable's own path cannot be found, no resource directory is guessed.
  if (!exe) return Result<std::filesystem::path>::err("unknown path");
  return Result<std::filesystem::path>::ok(resource_dir_for(*exe));
}

void GtkDesktopApp::run_on_main(std::function<void()> task) { post_to_main(std::move(task)); }

// The installed icons are named after the application id.
Status GtkDesktopApp::build_tray(TrayConfig config) {
  return tray_.build(*this, std::move(config), context_.identifier);
}

std::any& GtkDesktopApp::managed(std::type_index type) {
  // A linear search by type. Every miss returns the same function-local empty std::any.
  for (auto& [t, v] : managed_)
    if (t == type) return v;
  static std::any none;
  return none;
}

WebKitWebContext* GtkDesktopApp::make_web_context() {
  WebKitWebContext* ctx = webkit_web_context_new();
  // The web processes run sandboxed.
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  register_page_schemes(ctx, context_);
#ifdef TOLVIN_TEST_AUTOMATION
  // Automation needs both the build flag and the environment variable set to exactly "1". Any
  // other value leaves it off.
  const char* env = std::getenv("TOLVIN_AUTOMATION");
  if (env && std::string_view(env) == "1") {
    automation_ = true;
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), this);
  }
#endif
  return ctx;
}

#ifdef TOLVIN_TEST_AUTOMATION
WebKitWebView* GtkDesktopApp::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  auto* app = static_cast<GtkDesktopApp*>(self);
  // An automation session drives the first window's view. It gets null while no window exists.
  return app->windows_.empty() ? nullptr : app->windows_.front()->view();
}

void GtkDesktopApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}
#endif

void GtkDesktopApp::on_startup(GApplication*, gpointer self) { static_cast<GtkDesktopApp*>(self)->startup(); }

// A signal that asks the process to end, taken up by the event loop: the
// hook runs on the main thread like any other event.
template <int Signal>
gboolean GtkDesktopApp::on_termination_signal(gpointer self) {
  auto* app = static_cast<GtkDesktopApp*>(self);
  TP_LOG_DEBUG(kDesktopTarget, "asked to end by signal {}", Signal);
  // The terminate hook takes the place of the default quit. G_SOURCE_CONTINUE keeps the handler
  // installed, so every later signal runs the hook again.
  if (app->hooks_.terminate)
    app->hooks_.terminate(*app);
  else
    g_application_quit(G_APPLICATION(app->gtk_app_));
  return G_SOURCE_CONTINUE;
}

void GtkDesktopApp::startup() {
  // Closing the last window only hides it; the program keeps running.
  g_application_hold(G_APPLICATION(gtk_app_));
  g_unix_signal_add(SIGTERM, on_termination_signal<SIGTERM>, this);
  g_unix_signal_add(SIGINT, on_termination_signal<SIGINT>, this);
  if (context_.default_window_icon) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const auto& png = *context_.default_window_icon;
    // The icon is set only when both the write and the close succeed. On a failed write the loader
    // is still closed before it is released.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr))
      gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
    else
      gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
  // This must come before the windows, since each window is created with this context.
  web_context_ = make_web_context();
  for (const auto& config : context_.windows) {
    auto window = std::make_unique<WebWindow>(*this, config);
    window->create(web_context_, automation_);
    // Attaching each window lets the GtkApplication track it.
    gtk_window_set_application(window->gtk_window(), gtk_app_);
    windows_.push_back(std::move(window));
  }
  // setup runs only after every window exists. On failure its message is kept and the loop is
  // asked to quit, so run returns that error instead of the exit status.
  if (hooks_.setup) {
    auto status = hooks_.setup(*this);
    if (!status) {
      setup_error_ = fmt::format("Failed to setup app: {}", status.error());
      g_application_quit(G_APPLICATION(gtk_app_));
    }
  }
}

int GtkDesktopApp::on_command_line(GApplication*, GApplicationCommandLine* cmd, gpointer self) {
  auto* app = static_cast<GtkDesktopApp*>(self);
  // The first instance's own command line is ignored here. Only lines forwarded from later
  // launches reach the hook, and an unknown working directory arrives as an empty string.
  if (!g_application_command_line_get_is_remote(cmd)) return 0;
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(cmd, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(cmd);
  if (app->hooks_.second_instance) app->hooks_.second_instance(*app, std::move(args), cwd ? cwd : "");
  return 0;
}

Result<int> GtkDesktopApp::run(int argc, char** argv) {
  // With this flag, arguments from later launches arrive as the command-line signal on the running
  // instance.
  gtk_app_ = gtk_application_new(context_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(gtk_app_, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(gtk_app_, "command-line", G_CALLBACK(on_command_line), this);
  // Blocks until the application quits. A recorded setup error takes precedence over the loop's
  // status.
  int status = g_application_run(G_APPLICATION(gtk_app_), argc, argv);
  tray_.remove_image();
  if (setup_error_) return Result<int>::err(*setup_error_);
  return Result<int>::ok(status);
}

}  // namespace tolvin::platform
