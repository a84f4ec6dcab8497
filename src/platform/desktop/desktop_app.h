#pragma once

// The program's small desktop framework on GTK 3, WebKitGTK and Ayatana
// AppIndicator: one GtkApplication (single instance through its unique name
// on the session bus), web-view windows made from the configuration, a
// command dispatcher for the page, events to the page, a tray icon, and a
// worker pool as the async runtime. Nothing of GTK shows in this header.

#include <nlohmann/json.hpp>

#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "common/result.h"
#include "platform/desktop/app_context.h"
#include "platform/process.h"

namespace tolvin::platform {

class App;

// One answer to one page invocation; thread-safe, the first answer wins. An
// invocation left without an answer is rejected when its last copy is dropped.
class Responder {
 public:
  // Gets the compact JSON text of a success, or the plain error text.
  using Sink = std::function<void(bool ok, std::string payload)>;
  explicit Responder(Sink sink);

  void resolve(const nlohmann::json& value);
  void resolve_ordered(const nlohmann::ordered_json& value);
  void reject(std::string text);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct Invocation {
  std::string command;
  nlohmann::json args;  // always an object
  Responder responder;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual bool is_webview() const = 0;
  // Results are ignored by every caller; they are here for tests.
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual bool is_visible() const = 0;
};

enum class WindowEventKind { CloseRequested, Focused, Unfocused, Destroyed };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Only meaningful for CloseRequested.
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  WindowEventKind kind_;
  bool prevented_ = false;
};

struct TrayItem {
  std::string id;
  std::string label;
};

struct TrayConfig {
  std::string id;
  std::vector<TrayItem> items;
  std::string icon_png;
  std::function<void(App&, std::string_view item_id)> on_menu_event;
};

using SecondInstanceHook =
    std::function<void(App&, std::vector<std::string> args, std::string working_dir)>;
using SetupHook = std::function<Status(App&)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
// False: the command is not handled (the framework rejects it as not found).
using CommandHook = std::function<bool(App&, Invocation&)>;
// The process is asked to end (SIGTERM, SIGINT); on the main thread.
using TerminationHook = std::function<void(App&)>;

class App {
 public:
  virtual ~App() = default;

  // The managed state registered with the builder. A type that was never
  // registered stops the program; such a type names itself through a static
  // `managed_name`, when it has one.
  template <typename T>
  T& state() {
    std::any& value = managed(typeid(T));
    if (!value.has_value()) {
      std::string_view name;
      if constexpr (requires { T::managed_name; })
        name = T::managed_name;
      else
        name = typeid(T).name();
      fatal(std::string("state() called before manage() for ").append(name));
    }
    return *std::any_cast<std::shared_ptr<T>&>(value);
  }

  // Calls the page's event function in every web-view window; from any
  // thread (marshalled to the main thread).
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // The same for an event whose payload is a whole state, of which the page
  // shows only the newest: `make` may run later, on the main thread, and not
  // at all when a newer one comes first.
  virtual void emit_state(std::string_view event, std::function<nlohmann::json()> make) {
    emit(event, make());
  }

  // Nothing when no window has that label.
  virtual Window* get_window(std::string_view label) = 0;

  // Ends the process with `code`.
  [[noreturn]] virtual void exit(int code) = 0;

  // share/tolvin-player beside the executable's folder when installed,
  // else the build tree's resource folder.
  virtual Result<std::filesystem::path> resource_dir() const = 0;

  // Runs `task` on the async runtime's worker pool.
  virtual void spawn(std::function<void()> task) = 0;

  // Runs `task` on the main thread (now, when called there).
  virtual void run_on_main(std::function<void()> task) = 0;

  virtual const AppContext& context() const = 0;

  // Builds the tray icon; it lives until the process ends.
  virtual Status build_tray(TrayConfig config) = 0;

 protected:
  // The registered value, or an empty one when the type was never registered.
  virtual std::any& managed(std::type_index type) = 0;
};

// What the application calls back; each may be left empty.
struct AppHooks {
  SecondInstanceHook second_instance;
  SetupHook setup;
  WindowEventHook window_event;
  CommandHook invoke;
  TerminationHook terminate;
};

class Builder {
 public:
  Builder& single_instance(SecondInstanceHook hook);
  template <typename T>
  Builder& manage(std::shared_ptr<T> state) {
    managed_.emplace_back(typeid(T), std::any(std::move(state)));
    return *this;
  }
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHook hook);
  Builder& invoke_handler(CommandHook hook);
  // Without one, SIGTERM and SIGINT end the event loop.
  Builder& on_termination(TerminationHook hook);

  // Runs the event loop until the application ends. A second start hands
  // over to the first and answers 0 before any setup. The error carries the
  // failed setup ("Failed to setup app: ...") or a failed build.
  Result<int> run(AppContext context, int argc, char** argv);

 private:
  std::vector<std::pair<std::type_index, std::any>> managed_;
  AppHooks hooks_;
};

// The resource folder for an executable at `exe` (see App::resource_dir).
std::filesystem::path resource_dir_for(const std::filesystem::path& exe);

}  // namespace tolvin::platform
