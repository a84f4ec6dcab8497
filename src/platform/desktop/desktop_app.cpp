#include "platform/desktop/desktop_app.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "common/json_text.h"
#include "common/log.h"
#include "platform/desktop/asset_scope.h"
#include "platform/desktop/assets.h"
#include "platform/desktop/browser_link.h"
#include "platform/desktop/tray_image.h"
#include "platform/desktop/pending_events.h"
#include "platform/process.h"
#include "platform/worker_pool.h"

namespace tolvin::platform {

namespace {
constexpr const char* kTarget = "tolvin_player_lib::platform::desktop";
constexpr unsigned kWorkerThreads = 4;

// Deleter for unique_ptr that skips null.
template <typename T>
struct GObjectUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};

// Runs a heap-held std::function on the default main context.
gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// With a null context this targets the default main context. GLib runs the task at once when the
// calling thread already owns that context, and otherwise queues it.
void post_to_main(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task,
                             new std::function<void()>(std::move(task)), drop_task);
}

// The first suffix that matches wins; for example "/app.min.js" gives text/javascript. Anything
// unmatched is served as application/octet-stream, which the nosniff header keeps from being
// reinterpreted.
std::string content_type_for(std::string_view path) {
  struct Kind {
    std::string_view suffix;
    const char* type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},                  {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                {".webp", "image/webp"},
      {".gif", "image/gif"},                  {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},               {".woff", "font/woff"},
      {".ttf", "font/ttf"},                   {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},           {".wasm", "application/wasm"},
  };
  for (const auto& k : kinds)
    if (path.ends_with(k.suffix)) return k.type;
  return "application/octet-stream";
}

}  // namespace

// ---------------------------------------------------------------- Responder

struct Responder::Shared {
  // Shared by every copy of one Responder. The destructor runs when the last copy goes, so a
  // command that drops its responder unanswered still gets a rejection.
  explicit Shared(Sink s) : sink(std::move(s)) {}
  ~Shared() {
    if (!answered.exchange(true)) sink(false, "the command gave no answer");
  }
  Sink sink;
  std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>(std::move(sink))) {}

void Responder::resolve(const nlohmann::json& value) {
  // The atomic exchange lets only the first of resolve, reject or the destructor reach the sink,
  // whichever thread gets there first.
  if (!shared_->answered.exchange(true)) shared_->sink(true, compact_json(value));
}

void Responder::resolve_ordered(const nlohmann::ordered_json& value) {
  if (!shared_->answered.exchange(true)) shared_->sink(true, compact_json(value));
}

void Responder::reject(std::string text) {
  if (!shared_->answered.exchange(true)) shared_->sink(false, std::move(text));
}

// ---------------------------------------------------------------- builder

Builder& Builder::single_instance(SecondInstanceHook hook) {
  second_instance_ = std::move(hook);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
  window_event_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(CommandHook hook) {
  invoke_ = std::move(hook);
  return *this;
}

// For an executable at <prefix>/bin/name this tries <prefix>/share/tolvin-player, and falls back
// to the build's resource folder when that is not a directory.
std::filesystem::path resource_dir_for(const std::filesystem::path& exe) {
  auto installed = exe.parent_path().parent_path() / "share" / "tolvin-player";
  std::error_code ec;
  if (std::filesystem::is_directory(installed, ec)) return installed;
  return TOLVIN_BUILD_RESOURCE_DIR;
}

// ---------------------------------------------------------------- the app

namespace {

class GtkDesktopApp;

// One configured top-level window holding one web view. window_ and view_ become null on destroy,
// after which the actions report "the window is gone".
class WebWindow final : public Window {
 public:
  WebWindow(GtkDesktopApp& app, WindowConfig config) : app_(app), config_(std::move(config)) {}
  ~WebWindow() override = default;

  const std::string& label() const override { return config_.label; }
  bool is_webview() const override { return view_ != nullptr; }
  Status show() override {
    if (!window_) return Status::err("the window is gone");
    gtk_widget_show(window_);
    return Status::ok();
  }
  Status hide() override {
    if (!window_) return Status::err("the window is gone");
    gtk_widget_hide(window_);
    return Status::ok();
  }
  Status unminimize() override {
    if (!window_) return Status::err("the window is gone");
    gtk_window_deiconify(GTK_WINDOW(window_));
    return Status::ok();
  }
  Status set_focus() override {
    if (!window_) return Status::err("the window is gone");
    gtk_window_present(GTK_WINDOW(window_));
    return Status::ok();
  }
  bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }

  void create(WebKitWebContext* context, bool automation);
  // Hands one event to the page; `done` runs on the main thread once the
  // page has taken it (or could not). False when there is no view.
  bool deliver(const std::string& name, const std::string& payload, GAsyncReadyCallback done, gpointer data);
  WebKitWebView* view() const { return view_; }
  std::string content_root() const;
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_map(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  bool is_own_content(const char* uri) const;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void dispatch_event(WindowEventKind kind, bool* prevented = nullptr);
  void framework_operation(const std::string& op, const nlohmann::json& args, Responder responder);

  GtkDesktopApp& app_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// Holds everything the windows and hooks reach through App. Its GTK and delivery state is touched
// on the main thread; only spawned tasks run on the pool.
class GtkDesktopApp final : public App {
 public:
  GtkDesktopApp(AppContext context, SecondInstanceHook second, std::vector<std::pair<std::type_index, std::any>> managed,
                SetupHook setup, WindowEventHook window_event, CommandHook invoke)
      : context_(std::move(context)),
        second_instance_(std::move(second)),
        managed_(std::move(managed)),
        setup_(std::move(setup)),
        window_event_(std::move(window_event)),
        invoke_(std::move(invoke)),
        pool_(kWorkerThreads) {}

  void emit(std::string_view event, const nlohmann::json& payload) override {
    // The payload is serialised once, right away. emit_state instead puts make() inside the
    // payload function, so the JSON is built only when that function is called.
    queue_event(event, [text = compact_json(payload)] { return text; });
  }
  void emit_state(std::string_view event, std::function<nlohmann::json()> make) override {
    queue_event(event, [make = std::move(make)] { return compact_json(make()); });
  }

  Window* get_window(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label() == label) return w.get();
    return nullptr;
  }

  [[noreturn]] void exit(int code) override {
    // The tray image file is removed here because exit_process does not return to run(), which
    // would otherwise remove it.
    if (tray_image_) remove_tray_image(*tray_image_);
    exit_process(code);
  }

  Result<std::filesystem::path> resource_dir() const override {
    auto exe = executable_path();
    if (!exe) return Result<std::filesystem::path>::err("unknown path");
    return Result<std::filesystem::path>::ok(resource_dir_for(*exe));
  }

  void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }
  void run_on_main(std::function<void()> task) override { post_to_main(std::move(task)); }
  const AppContext& context() const override { return context_; }
  Status build_tray(TrayConfig config) override;

  Result<int> run(int argc, char** argv);

  // Used by the windows.
  void window_event(Window& w, WindowEvent& e) {
    if (window_event_) window_event_(w, e);
  }
  // False when there is no hook or the hook declines the command; the caller then reports the
  // command as not found.
  bool invoke(Invocation& inv) { return invoke_ && invoke_(*this, inv); }
  void forget_window(WebWindow* w) {
    // This destroys the WebWindow itself. on_destroy calls it last, and nothing of that window may
    // be touched afterwards.
    std::erase_if(windows_, [w](const auto& p) { return p.get() == w; });
  }
  bool automation() const { return automation_; }
  void queue_event(std::string_view event, PendingEvents::Payload payload) {
    // A deliver_events run is scheduled only when push returns true; otherwise the event just
    // joins what is already pending.
    if (pending_.push(std::string(event), std::move(payload))) run_on_main([this] { deliver_events(); });
  }
  void deliver_events();
  void window_shown();

 protected:
  std::any& managed(std::type_index type) override {
    // A linear search by type. An unknown type gets one shared static empty any.
    for (auto& [t, v] : managed_)
      if (t == type) return v;
    static std::any none;
    return none;
  }

 private:
  static void on_startup(GApplication*, gpointer self);
  static int on_command_line(GApplication*, GApplicationCommandLine* cmd, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static void on_tray_item(GtkMenuItem* item, gpointer self);
  void startup();
  WebKitWebContext* make_web_context();

  AppContext context_;
  SecondInstanceHook second_instance_;
  std::vector<std::pair<std::type_index, std::any>> managed_;
  SetupHook setup_;
  WindowEventHook window_event_;
  CommandHook invoke_;
  WorkerPool pool_;

  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<WebWindow>> windows_;
  std::optional<std::string> setup_error_;
  bool automation_ = false;
  AppIndicator* tray_ = nullptr;
  std::optional<std::filesystem::path> tray_image_;
  PendingEvents pending_;
  int deliveries_in_flight_ = 0;  // main thread only
  // Main thread only: the payload each event last reached the page with, and
  // the events whose repeats were held back while no window was shown.
  std::map<std::string, std::string, std::less<>> last_delivered_;
  std::set<std::string, std::less<>> held_back_;
  static void on_event_delivered(GObject* view, GAsyncResult* result, gpointer self);
  std::function<void(App&, std::string_view)> tray_handler_;
};

// ---------------------------------------------------------------- schemes

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            const std::string& content_type, const std::string& policy) {
  // The body is copied into GBytes that the memory stream keeps, so the local bytes reference can
  // go at once. Every response, errors included, carries the policy header, nosniff and no-store.
  gsize size = body.size();
  GBytes* bytes = g_bytes_new(body.data(), size);
  std::unique_ptr<GInputStream, GObjectUnref<GInputStream>> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Percent escapes are decoded, so "/a%20b.png" becomes "/a b.png". A missing path, or one that
// does not decode, gives an empty string.
std::string unescaped_path(WebKitURISchemeRequest* request) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  if (!raw) return {};
  char* decoded = g_uri_unescape_string(raw, nullptr);
  std::string path = decoded ? decoded : "";
  g_free(decoded);
  return path;
}

void serve_page(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkDesktopApp*>(self);
  const auto& policy = app->context().content_security_policy_header;
  std::string path = unescaped_path(request);
  // An empty path or "/" serves the index document.
  if (path.empty() || path == "/") path = "/index.html";
  auto body = get_asset(path);
  // A path not in the embedded set, or a stream that fails to decompress, both answer 404.
  if (!body) return finish(request, 404, "Not Found", "not found", "text/plain; charset=utf-8", policy);
  finish(request, 200, "OK", std::move(*body), content_type_for(path), policy);
}

void serve_asset_file(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkDesktopApp*>(self);
  const auto& policy = app->context().content_security_policy_header;
  std::string path = unescaped_path(request);
  // The decoded path is used directly as a file path and must pass the scope check before anything
  // is read.
  if (!asset_in_scope(app->context().asset_scope, path, temp_dir()))
    return finish(request, 403, "Forbidden", "forbidden", "text/plain; charset=utf-8", policy);
  std::ifstream in(path, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read that stopped for any reason other than end of file answers 404 instead of a partial
  // body.
  if (!in && !in.eof()) return finish(request, 404, "Not Found", "not found", "text/plain; charset=utf-8", policy);
  finish(request, 200, "OK", std::move(body), content_type_for(path), policy);
}

// ---------------------------------------------------------------- windows

// The page is promised the command's JSON with its keys in the order they
// were written, and the plain error text. A reply value crosses to the web
// process as a map (losing key order) and an error arrives as an Error, so
// answers travel as JSON text and the handler's postMessage unwraps both.
// Injected by the view, so the page's policy does not apply to it.
constexpr const char* kPlainRejections = R"js((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var ipc = handlers && handlers.ipc;
  if (!ipc) return;
  var post = ipc.postMessage.bind(ipc);
  // The handler object is a wrapper that the engine may collect and make
  // anew (without this postMessage); a reference keeps this one.
  Object.defineProperty(window, "__tolvinIpcHandler", { value: ipc });
  Object.defineProperty(ipc, "postMessage", {
    value: function (message) {
      return post(message).then(function (text) {
        return JSON.parse(text);
      }, function (e) {
        throw e instanceof Error ? e.message : e;
      });
    }
  });
})();)js";

// The content manager, with its "ipc" handler and injected script, must be ready before the view,
// because the view receives it at construction. The signals are connected before the load, so the
// first navigation already passes through decide-policy.
void WebWindow::create(WebKitWebContext* context, bool automation) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
  // Geometry hints are set only when a minimum is configured; a zero minimum leaves that axis
  // free.
  if (config_.min_width > 0 || config_.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config_.min_width;
    hints.min_height = config_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config_.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::ipc", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ipc", nullptr);
  WebKitUserScript* plain_errors = webkit_user_script_new(kPlainRejections, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                          nullptr);
  webkit_user_content_manager_add_script(ucm, plain_errors);
  webkit_user_script_unref(plain_errors);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                       "is-controlled-by-automation", automation, nullptr));
  // The view keeps its own reference to the manager, so this one is dropped.
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // One small, mostly still page: drawing it in the web process itself is
  // cheaper than keeping a compositor's layers, buffers and threads, which
  // without a GPU run in software and cost a core's worth of ticks and the
  // memory of a second copy of the page.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Console output goes to stdout only when the variable is exactly "1".
  const char* console = std::getenv("TOLVIN_PAGE_CONSOLE");
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, console && std::string_view(console) == "1");
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "map", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);

  webkit_web_view_load_uri(view_, content_root().c_str());
  gtk_widget_show_all(window_);
}

// Events reach the page through one unchanging function body, with the name
// and the payload's JSON text as arguments: the engine compiles the body once
// and caches it, where a script text with the payload inside would be parsed
// and compiled anew for every event.
constexpr const char* kDeliverEvent =
    "const sink = window.__TOLVIN__;\n"
    "if (sink && typeof sink.emit === 'function') sink.emit(name, JSON.parse(payload));";

// name and payload are passed as the function's named arguments. done is called with data once the
// call finishes. When the view is gone nothing is sent and false tells the caller not to count a
// delivery.
bool WebWindow::deliver(const std::string& name, const std::string& payload, GAsyncReadyCallback done,
                        gpointer data) {
  if (!view_) return false;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(view_, kDeliverEvent, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, done, data);
  return true;
}

std::string WebWindow::content_root() const {
#ifdef TOLVIN_DEV_SERVER
  return app_.context().dev_url;
#else
  return fmt::format("{}/", kPageOrigin);
#endif
}

// Only the program's own page may call commands and framework operations.
bool WebWindow::is_own_content(const char* uri) const {
  return uri && std::string_view(uri).starts_with(content_root());
}

// The window shows the program's page and nothing else: navigation elsewhere
// and new windows are refused, so no remote page ever reaches the commands.
// A link of the page that the user clicks to open in a new browsing context
// goes to the default browser instead, when it is an https address.
gboolean WebWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // New-window requests are always ignored. A link goes to the browser only when the current page
  // is the program's own, the request comes from a user gesture, and the target is an https link.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    // Only a click opens the browser: a script cannot pop up pages by itself.
    if (w->is_own_content(webkit_web_view_get_uri(view)) && webkit_navigation_action_is_user_gesture(action) &&
        is_browser_link(target)) {
      if (auto opened = open_browser_link(target); !opened)
        TP_LOG_WARN(kTarget, "cannot open {} in the browser: {}", target, opened.error());
    } else {
      TP_LOG_WARN(kTarget, "refused to open a window for {}", target);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Navigations that leave the content root are ignored. Every other decision type returns FALSE
  // and keeps WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!w->is_own_content(webkit_uri_request_get_uri(request))) {
      TP_LOG_WARN(kTarget, "refused to navigate the window to {}", webkit_uri_request_get_uri(request));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// The hook may mark the event as close-prevented; only callers that pass `prevented` read that
// back.
void WebWindow::dispatch_event(WindowEventKind kind, bool* prevented) {
  WindowEvent event(kind);
  app_.window_event(*this, event);
  if (prevented) *prevented = event.close_prevented();
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  bool prevented = false;
  static_cast<WebWindow*>(self)->dispatch_event(WindowEventKind::CloseRequested, &prevented);
  // TRUE stops GTK from destroying the window.
  return prevented ? TRUE : FALSE;
}

// The pointers are cleared first, so hooks run during Destroyed see a gone window. forget_window
// comes last because it deletes this object.
void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->dispatch_event(WindowEventKind::Destroyed);
  w->app_.forget_window(w);
}

// Showing a window re-queues the events whose repeats were held back while it was hidden.
void WebWindow::on_map(GtkWidget*, gpointer self) { static_cast<WebWindow*>(self)->app_.window_shown(); }

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebWindow*>(self)->dispatch_event(WindowEventKind::Focused);
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebWindow*>(self)->dispatch_event(WindowEventKind::Unfocused);
  return FALSE;
}

// One page call: {cmd, args}. The reply is sent on the main thread whatever
// thread answers.
gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
  // The reply and the JS context get extra references so they outlive this handler, which returns
  // TRUE to answer later. The posted lambda releases both after the single answer the Responder
  // lets through.
  auto* w = static_cast<WebWindow*>(self);
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Responder responder([reply, js](bool ok, std::string payload) {
    post_to_main([reply, js, ok, payload = std::move(payload)] {
      if (ok) {
        // A success payload goes back as JSON text in a JS string, which the injected postMessage
        // wrapper parses.
        JSCValue* v = jsc_value_new_string(js, payload.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, payload.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });

  // Calls from any page other than the program's own are rejected before the message is read.
  if (!w->view_ || !w->is_own_content(webkit_web_view_get_uri(w->view_))) {
    responder.reject("calls are only accepted from the program's own page");
    return TRUE;
  }
  char* text = jsc_value_to_json(value, 0);
  // The value is turned into JSON text and parsed with exceptions off. Null text parses as "" and
  // is discarded, which then fails the object check.
  auto request = nlohmann::json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    responder.reject("invalid invocation: expected {cmd, args}");
    return TRUE;
  }
  // Missing or null args become an empty object, so {"cmd":"play"} arrives with args {}.
  nlohmann::json args = request.value("args", nlohmann::json::object());
  if (args.is_null()) args = nlohmann::json::object();
  if (!args.is_object()) {
    responder.reject("invalid invocation: args must be an object");
    return TRUE;
  }
  std::string cmd = request["cmd"].get<std::string>();
  // A colon marks a framework operation such as "window:hide"; plain names are the program's own
  // commands.
  if (cmd.find(':') != std::string::npos) {
    w->framework_operation(cmd, args, std::move(responder));
    return TRUE;
  }
  // The invocation gets a copy of the responder. A hook that accepts the call may answer later
  // from any thread; a declined call is rejected here.
  Invocation inv{cmd, std::move(args), responder};
  if (!w->app_.invoke(inv)) responder.reject(fmt::format("command {} not found", cmd));
  return TRUE;
}

void WebWindow::framework_operation(const std::string& op, const nlohmann::json& args, Responder responder) {
  // The permission check comes first, so even an unknown or ungranted operation never touches the
  // window.
  auto allowed = check_operation(app_.context(), config_.label, op);
  if (!allowed) return responder.reject(allowed.error());
  const auto& ctx = app_.context();
  GtkWindow* win = window_ ? GTK_WINDOW(window_) : nullptr;
  // A window that is not realised reports an empty state, so minimized and maximized both read
  // false.
  auto state = [&]() -> GdkWindowState {
    GdkWindow* g = window_ ? gtk_widget_get_window(window_) : nullptr;
    return g ? gdk_window_get_state(g) : GdkWindowState(0);
  };
  using nlohmann::json;
  // app and event operations answer without a window; everything after the "gone" check needs one.
  if (op == "app:version") return responder.resolve(ctx.version);
  if (op == "app:name") return responder.resolve(ctx.product_name);
  if (op == "app:identifier") return responder.resolve(ctx.identifier);
  if (op == "event:listen" || op == "event:unlisten") return responder.resolve(nullptr);
  if (!win) return responder.reject("the window is gone");
  if (op == "window:title") return responder.resolve(gtk_window_get_title(win));
  if (op == "window:is_visible") return responder.resolve(is_visible());
  if (op == "window:is_focused") return responder.resolve(bool(gtk_window_is_active(win)));
  if (op == "window:is_minimized") return responder.resolve(bool(state() & GDK_WINDOW_STATE_ICONIFIED));
  if (op == "window:is_maximized") return responder.resolve(bool(state() & GDK_WINDOW_STATE_MAXIMIZED));
  if (op == "window:scale_factor") return responder.resolve(gtk_widget_get_scale_factor(window_));
  if (op == "window:inner_size") {
    int w = 0, h = 0;
    gtk_window_get_size(win, &w, &h);
    // nlohmann::json keeps keys sorted, so the page receives height before width whatever order is
    // written here.
    return responder.resolve(json{{"height", h}, {"width", w}});
  }
  if (op == "window:outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(win, &x, &y);
    return responder.resolve(json{{"x", x}, {"y", y}});
  }
  // show, hide and set_focus can only fail when the window is gone, which was ruled out above, so
  // their status is dropped.
  if (op == "window:show") return (void)show(), responder.resolve(nullptr);
  if (op == "window:hide") return (void)hide(), responder.resolve(nullptr);
  if (op == "window:set_focus") return (void)set_focus(), responder.resolve(nullptr);
  if (op == "window:minimize") return gtk_window_iconify(win), responder.resolve(nullptr);
  if (op == "window:maximize") return gtk_window_maximize(win), responder.resolve(nullptr);
  if (op == "window:unmaximize") return gtk_window_unmaximize(win), responder.resolve(nullptr);
  if (op == "window:close") return gtk_window_close(win), responder.resolve(nullptr);
  // The argument-taking operations need the right JSON types; for example set_size with
  // {"width":800,"height":"600"} falls through to the "invalid args" rejection.
  if (op == "window:set_title" && args.value("title", json()).is_string())
    return gtk_window_set_title(win, args["title"].get<std::string>().c_str()), responder.resolve(nullptr);
  if (op == "window:set_size" && args.value("width", json()).is_number_integer() &&
      args.value("height", json()).is_number_integer())
    return gtk_window_resize(win, args["width"].get<int>(), args["height"].get<int>()), responder.resolve(nullptr);
  if (op == "window:set_position" && args.value("x", json()).is_number_integer() &&
      args.value("y", json()).is_number_integer())
    return gtk_window_move(win, args["x"].get<int>(), args["y"].get<int>()), responder.resolve(nullptr);
  responder.reject(fmt::format("invalid args for operation {}", op));
}

// ---------------------------------------------------------------- app

// One batch at a time: the next one waits until the page has run this one,
// so however fast events come, the web process never queues more than one
// payload per event name; what arrives meanwhile is merged in `pending_`.
void GtkDesktopApp::deliver_events() {
  for (;;) {
    auto events = pending_.take();
    if (events.empty()) return;
    // Visibility is read once per batch.
    bool shown = std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return w->is_visible(); });
    for (const auto& event : events) {
      std::string payload = event.payload();
      auto last = last_delivered_.find(event.name);
      // A repeat is a payload identical to the one this name last reached the page with.
      bool repeat = last != last_delivered_.end() && last->second == payload;
      // A hidden page gains nothing from the same payload again (each one
      // makes it render and list the sessions anew); it gets the latest
      // once more when the window is shown.
      if (repeat && !shown) {
        held_back_.insert(event.name);
        continue;
      }
      // The name is no longer held back because this payload goes out now.
      held_back_.erase(event.name);
      for (auto& w : windows_)
        if (w->deliver(event.name, payload, on_event_delivered, this)) ++deliveries_in_flight_;
      // The last payload is recorded even when no window took it.
      if (last == last_delivered_.end())
        last_delivered_.emplace(event.name, std::move(payload));
      else
        last->second = std::move(payload);
    }
    // Another batch is taken here only when nothing is in flight and pending_.delivered() holds;
    // otherwise the last on_event_delivered resumes delivery.
    if (deliveries_in_flight_ > 0 || !pending_.delivered()) return;
  }
}

void GtkDesktopApp::window_shown() {
  // The set is moved out and cleared before queueing, so names held back again during the new
  // delivery land in a fresh set.
  auto names = std::move(held_back_);
  held_back_.clear();
  // Each held name is re-queued with its last delivered payload. With a window now visible,
  // deliver_events no longer skips it as a repeat.
  for (const auto& name : names)
    queue_event(name, [text = last_delivered_.at(name)] { return text; });
}

void GtkDesktopApp::on_event_delivered(GObject* view, GAsyncResult* result, gpointer self) {
  auto* app = static_cast<GtkDesktopApp*>(self);
  GError* error = nullptr;
  // The result value is unused. A failed call is only logged at debug level and still counts as
  // finished.
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    TP_LOG_DEBUG(kTarget, "an event did not reach the page: {}", error->message);
    g_error_free(error);
  }
  // The last completion restarts delivery when the pending events allow it.
  if (--app->deliveries_in_flight_ == 0 && app->pending_.delivered()) app->deliver_events();
}

WebKitWebContext* GtkDesktopApp::make_web_context() {
  WebKitWebContext* ctx = webkit_web_context_new();
  // Both schemes are registered before any view exists. tolvin is marked secure and CORS-enabled,
  // and asset is CORS-enabled so the page may fetch from it.
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  webkit_web_context_register_uri_scheme(ctx, kCustomScheme, serve_page, this, nullptr);
  webkit_web_context_register_uri_scheme(ctx, kAssetScheme, serve_asset_file, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kCustomScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kCustomScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
#ifdef TOLVIN_TEST_AUTOMATION
  // Automation exists only in test builds, and only when the variable is exactly "1".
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
  // The automation session drives the first window's view instead of a new one; with no windows it
  // gets null.
  return app->windows_.empty() ? nullptr : app->windows_.front()->view();
}

void GtkDesktopApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}
#endif

void GtkDesktopApp::on_startup(GApplication*, gpointer self) { static_cast<GtkDesktopApp*>(self)->startup(); }

// Startup order: hold the application, set the default icon, create the web context, build every
// configured window, then run setup. A failing setup records its error and quits, and run returns
// that error.
void GtkDesktopApp::startup() {
  // Closing the last window only hides it; the program keeps running.
  g_application_hold(G_APPLICATION(gtk_app_));
  if (context_.default_window_icon) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const auto& png = *context_.default_window_icon;
    // The loader is closed on both branches before it is unreferenced. The default icon is set
    // before the windows below are created.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr))
      gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
    else
      gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
  web_context_ = make_web_context();
  for (const auto& config : context_.windows) {
    auto window = std::make_unique<WebWindow>(*this, config);
    window->create(web_context_, automation_);
    // Attaching each window to the application makes GTK count it among the application's windows.
    gtk_window_set_application(window->gtk_window(), gtk_app_);
    windows_.push_back(std::move(window));
  }
  if (setup_) {
    auto status = setup_(*this);
    if (!status) {
      setup_error_ = fmt::format("Failed to setup app: {}", status.error());
      g_application_quit(G_APPLICATION(gtk_app_));
    }
  }
}

int GtkDesktopApp::on_command_line(GApplication*, GApplicationCommandLine* cmd, gpointer self) {
  auto* app = static_cast<GtkDesktopApp*>(self);
  // Only a remote command line, from a later launch, reaches the second-instance hook; the
  // primary's own launch is ignored.
  if (!g_application_command_line_get_is_remote(cmd)) return 0;
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(cmd, &argc);
  // The arguments are copied before argv is freed.
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(cmd);
  if (app->second_instance_) app->second_instance_(*app, std::move(args), cwd ? cwd : "");
  return 0;
}

Result<int> GtkDesktopApp::run(int argc, char** argv) {
  // The configured identifier becomes the application ID, and HANDLES_COMMAND_LINE delivers later
  // launches as command-line signals to this instance.
  gtk_app_ = gtk_application_new(context_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(gtk_app_, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(gtk_app_, "command-line", G_CALLBACK(on_command_line), this);
  int status = g_application_run(G_APPLICATION(gtk_app_), argc, argv);
  // Removing the tray image after the loop ends covers quits that don't go through exit().
  if (tray_image_) remove_tray_image(*tray_image_);
  if (setup_error_) return Result<int>::err(*setup_error_);
  return Result<int>::ok(status);
}

void GtkDesktopApp::on_tray_item(GtkMenuItem* item, gpointer self) {
  auto* app = static_cast<GtkDesktopApp*>(self);
  // The id was attached to the item by build_tray and is freed with the item.
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tolvin-item-id"));
  if (app->tray_handler_ && id) app->tray_handler_(*app, id);
}

// Only one tray may exist, and it needs image bytes.
Status GtkDesktopApp::build_tray(TrayConfig config) {
  if (tray_) return Status::err("the tray icon exists already");
  if (config.icon_png.empty()) return Status::err("the tray icon has no image");
  // The indicator takes its image from a file: written where only this user
  // reads, the runtime folder first. Without any such file the tray still
  // comes up, with the icon theme's application icon.
  std::vector<std::filesystem::path> folders = {
      std::filesystem::path(g_get_user_runtime_dir()) / "tolvin-player",
      std::filesystem::path(g_get_user_cache_dir()) / "tolvin-player"};
  // GLib falls back to the cache folder when no runtime folder is set, so an identical second
  // entry is dropped instead of being tried twice.
  if (folders[0] == folders[1]) folders.pop_back();
  // If no file is written, the indicator gets the package name as an icon-theme name.
  std::string icon = context_.package_name;
  for (const auto& folder : folders) {
    std::filesystem::path file = folder / (config.id + ".png");
    Status written = write_tray_image(file, config.icon_png);
    if (written) {
      tray_image_ = file;
      icon = file.string();
      break;
    }
    TP_LOG_WARN(kTarget, "cannot write the tray image {}: {}", file.string(), written.error());
  }
  if (!tray_image_) TP_LOG_WARN(kTarget, "the tray shows the icon theme's {} instead of its own image", icon);
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : config.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    if (!entry) return Status::err(fmt::format("cannot create menu item {}", item.id));
    g_object_set_data_full(G_OBJECT(entry), "tolvin-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(on_tray_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  tray_ = app_indicator_new(config.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray_) return Status::err("cannot create the tray icon");
  app_indicator_set_status(tray_, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(tray_, GTK_MENU(menu));
  // The menu handler is stored only after the indicator exists.
  tray_handler_ = std::move(config.on_menu_event);
  TP_LOG_DEBUG(kTarget, "tray icon {} built with {} items", config.id, config.items.size());
  return Status::ok();
}

}  // namespace

// The app is never deleted, because worker threads and GLib callbacks hold raw pointers to it.
Result<int> Builder::run(AppContext context, int argc, char** argv) {
  // Lives until the process ends: worker threads and callbacks refer to it.
  auto* app = new GtkDesktopApp(std::move(context), std::move(second_instance_), std::move(managed_),
                                std::move(setup_), std::move(window_event_), std::move(invoke_));
  return app->run(argc, argv);
}

}  // namespace tolvin::platform
