/*
 * Declares WebWindow, which implements the app's Window interface and the EventPage delivery
 * interface on top of one GTK window and one WebKit view. Its methods are split across
 * web_window.cpp for the window's own signals, navigation_policy.cpp and page_calls.cpp, and all
 * of them share window_ and view_. Both pointers are set by create and cleared on destroy.
 */
#pragma once

// One web-view window made from its configuration: the GTK window, its
// WebKit view on the page's scheme, the page's calls into the program, the
// navigation policy, and the events the page is handed.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "platform/desktop/app_context.h"
#include "platform/desktop/desktop_app.h"
#include "platform/desktop/event_delivery.h"

namespace tolvin::platform {

class GtkDesktopApp;

class WebWindow final : public Window, public EventPage {
 public:
  // The GtkDesktopApp is held by reference, so it must outlive the window.
  WebWindow(GtkDesktopApp& app, WindowConfig config) : app_(app), config_(std::move(config)) {}
  ~WebWindow() override = default;

  const std::string& label() const override { return config_.label; }
  // True only between create() and the window's destruction.
  bool is_webview() const override { return view_ != nullptr; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }

  void create(WebKitWebContext* context, bool automation);
  bool deliver(const std::string& name, const std::string& payload, std::function<void()> done) override;
  WebKitWebView* view() const { return view_; }
  // Null after destruction, so callers must check it before use.
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

 private:
  // web_window.cpp: the window's own signals.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_map(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_event_delivered(GObject* view, GAsyncResult* result, gpointer done);
  // Pass `prevented` only when the caller needs to know whether a handler stopped a close.
  void dispatch_event(WindowEventKind kind, bool* prevented = nullptr);
  std::string content_root() const;

  // navigation_policy.cpp
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  bool is_own_content(const char* uri) const;

  // page_calls.cpp
  static const char* page_call_script();
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void framework_operation(const std::string& op, const nlohmann::json& args, Responder responder);

  GtkDesktopApp& app_;
  WindowConfig config_;
  // Not owned: GTK owns the widgets, and on_destroy sets both pointers to null.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace tolvin::platform
