/*
 * Implements a WebWindow: a GTK window holding a WebKit view that loads the page, forwards page
 * calls and navigation decisions to handlers in other files, and reports its own signals to
 * GtkDesktopApp. create must run first. on_destroy clears window_ and view_, after which show,
 * hide, unminimize and set_focus return errors and deliver returns false. Events reach the page
 * through an asynchronous JavaScript call whose completion callback owns the caller's `done`
 * callback.
 */
#include "platform/desktop/web_window.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

#include "common/log.h"
#include "platform/desktop/desktop_log.h"
#include "platform/desktop/gtk_app.h"

namespace tolvin::platform {

// A hidden page is handed what waited for it before it becomes visible, so
// it appears with the newest state.
Status WebWindow::show() {
  if (!window_) return Status::err("the window is gone");
  // Skipped when the window is already visible, and called before gtk_widget_show so the app acts
  // before the window appears.
  if (!is_visible()) app_.window_showing();
  gtk_widget_show(window_);
  return Status::ok();
}

Status WebWindow::hide() {
  if (!window_) return Status::err("the window is gone");
  gtk_widget_hide(window_);
  return Status::ok();
}

Status WebWindow::unminimize() {
  if (!window_) return Status::err("the window is gone");
  gtk_window_deiconify(GTK_WINDOW(window_));
  return Status::ok();
}

Status WebWindow::set_focus() {
  if (!window_) return Status::err("the window is gone");
  // gtk_window_present also shows a hidden window, so the app is told here as in show().
  if (!is_visible()) app_.window_showing();
  gtk_window_present(GTK_WINDOW(window_));
  return Status::ok();
}

void WebWindow::create(WebKitWebContext* context, bool automation) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
  // GDK_HINT_MIN_SIZE applies both fields, so a configured minimum in only one direction leaves
  // the other at 0.
  if (config_.min_width > 0 || config_.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config_.min_width;
    hints.min_height = config_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config_.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The "::ipc" detail matches the handler name registered on the next line; the with-reply
  // variant lets on_message answer the page's call.
  g_signal_connect(ucm, "script-message-with-reply-received::ipc", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ipc", nullptr);
  // Injected at document start in the top frame only, so it runs before the page's own scripts and
  // not in embedded frames.
  WebKitUserScript* plain_errors = webkit_user_script_new(page_call_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                          nullptr);
  webkit_user_content_manager_add_script(ucm, plain_errors);
  webkit_user_script_unref(plain_errors);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                       "is-controlled-by-automation", automation, nullptr));
  // The view now holds the content manager; this drops the reference from its creation.
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // One small, mostly still page: drawing it in the web process itself is
  // cheaper than keeping a compositor's layers, buffers and threads, which
  // without a GPU run in software and cost a core's worth of ticks and the
  // memory of a second copy of the page.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const char* console = std::getenv("TOLVIN_PAGE_CONSOLE");
  // Console output is enabled only when TOLVIN_PAGE_CONSOLE is exactly "1"; values such as "true"
  // leave it off.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, console && std::string_view(console) == "1");
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "map", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);

  // The page starts loading before the window is shown, so its first request is already under way.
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

// Returns false, without calling `done`, once the view is gone. Otherwise `done` runs once from
// on_event_delivered, whether or not the page received the event. The vardict keys become the
// JavaScript parameters `name` and `payload` of kDeliverEvent, and -1 marks the body as
// null-terminated.
bool WebWindow::deliver(const std::string& name, const std::string& payload, std::function<void()> done) {
  if (!view_) return false;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(view_, kDeliverEvent, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, on_event_delivered,
                                                 new std::function<void()>(std::move(done)));
  return true;
}

void WebWindow::on_event_delivered(GObject* view, GAsyncResult* result, gpointer done) {
  GError* error = nullptr;
  // A failed call is only logged at debug level; the caller learns nothing beyond `done` running.
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    TP_LOG_DEBUG(kDesktopTarget, "an event did not reach the page: {}", error->message);
    g_error_free(error);
  }
  auto* finished = static_cast<std::function<void()>*>(done);
  (*finished)();
  // The heap copy made in deliver is freed here, after its single call.
  delete finished;
}

// A dev-server build loads the server's URL; any other build loads the page origin with a trailing
// slash appended.
std::string WebWindow::content_root() const {
#ifdef TOLVIN_DEV_SERVER
  return app_.context().dev_url;
#else
  return fmt::format("{}/", kPageOrigin);
#endif
}

// The app receives the event by reference, so its handlers can mark a close as prevented, and that
// mark is read back afterwards.
void WebWindow::dispatch_event(WindowEventKind kind, bool* prevented) {
  WindowEvent event(kind);
  app_.window_event(*this, event);
  if (prevented) *prevented = event.close_prevented();
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  bool prevented = false;
  static_cast<WebWindow*>(self)->dispatch_event(WindowEventKind::CloseRequested, &prevented);
  // Returning TRUE from delete-event stops GTK from destroying the window, so a prevented close
  // leaves it open.
  return prevented ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // The pointers are cleared before the Destroyed event, so handlers already see is_visible() and
  // is_webview() as false. forget_window comes last, and this object is not touched after it.
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->dispatch_event(WindowEventKind::Destroyed);
  w->app_.forget_window(w);
}

// "map" fires when the window actually appears, which completes what window_showing began.
void WebWindow::on_map(GtkWidget*, gpointer self) { static_cast<WebWindow*>(self)->app_.window_shown(); }

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebWindow*>(self)->dispatch_event(WindowEventKind::Focused);
  // FALSE lets GTK's default focus handling continue.
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WebWindow*>(self)->dispatch_event(WindowEventKind::Unfocused);
  return FALSE;
}

}  // namespace tolvin::platform
