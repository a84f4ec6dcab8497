// The page's calls into the program: window commands go to the dispatcher,
// "area:operation" names to the framework's operations that the capability
// grants the window.

#include <fmt/format.h>

#include <string>

#include "platform/desktop/gtk_app.h"
#include "platform/desktop/main_thread.h"
#include "platform/desktop/web_window.h"

namespace tolvin::platform {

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

// Returns the single static script. The view injects it, and it unwraps the JSON text and error
// strings that on_message sends back.
const char* WebWindow::page_call_script() { return kPlainRejections; }

// One page call: {cmd, args}. The reply is sent on the main thread whatever
// thread answers.
gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  // The reply and the JS context are both referenced here because the answer may come later, from
  // any thread. The posted task drops both references once it has replied.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // Every copy of this responder shares one answered flag, so whichever copy answers first sends
  // the reply. If no copy answers, the Responder itself rejects.
  Responder responder([reply, js](bool ok, std::string payload) {
    post_to_main([reply, js, ok, payload = std::move(payload)] {
      if (ok) {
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

  // The page's address is checked before the message is read, so a foreign page gets a rejection
  // and nothing else.
  if (!w->view_ || !w->is_own_content(webkit_web_view_get_uri(w->view_))) {
    responder.reject("calls are only accepted from the program's own page");
    return TRUE;
  }
  char* text = jsc_value_to_json(value, 0);
  // A missing text parses as an empty string. With exceptions off, that yields a discarded value,
  // which the object check below rejects.
  auto request = nlohmann::json::parse(text ? text : "", nullptr, false);
  g_free(text);
  // Every path below returns TRUE, which tells WebKit the reply will come through the responder.
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    responder.reject("invalid invocation: expected {cmd, args}");
    return TRUE;
  }
  nlohmann::json args = request.value("args", nlohmann::json::object());
  // Both a missing "args" and an explicit null become an empty object. An array or a number is
  // rejected.
  if (args.is_null()) args = nlohmann::json::object();
  if (!args.is_object()) {
    responder.reject("invalid invocation: args must be an object");
    return TRUE;
  }
  std::string cmd = request["cmd"].get<std::string>();
  // Any name containing a colon, for example "window:show", goes to the framework operations and
  // never reaches the invoke hook.
  if (cmd.find(':') != std::string::npos) {
    w->framework_operation(cmd, args, std::move(responder));
    return TRUE;
  }
  Invocation inv{cmd, std::move(args), responder};
  // If the hook already answered through its copy of the responder, this rejection does nothing,
  // because the shared answered flag is already set.
  if (!w->app_.invoke(inv)) responder.reject(fmt::format("command {} not found", cmd));
  return TRUE;
}

void WebWindow::framework_operation(const std::string& op, const nlohmann::json& args, Responder responder) {
  // The capability check for this window's label comes first. A denied operation is rejected with
  // the check's own text.
  auto allowed = check_operation(app_.context(), config_.label, op);
  if (!allowed) return responder.reject(allowed.error());
  const auto& ctx = app_.context();
  GtkWindow* win = window_ ? GTK_WINDOW(window_) : nullptr;
  // Reports no state bits while the widget has no GdkWindow, so the minimized and maximized
  // queries then answer false.
  auto state = [&]() -> GdkWindowState {
    GdkWindow* g = window_ ? gtk_widget_get_window(window_) : nullptr;
    return g ? gdk_window_get_state(g) : GdkWindowState(0);
  };
  using nlohmann::json;
  if (op == "app:version") return responder.resolve(ctx.version);
  if (op == "app:name") return responder.resolve(ctx.product_name);
  if (op == "app:identifier") return responder.resolve(ctx.identifier);
  // Listening is accepted with a null answer but does nothing here.
  if (op == "event:listen" || op == "event:unlisten") return responder.resolve(nullptr);
  // The app: and event: operations above answer even when the window is gone. Every operation
  // below needs it.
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
    return responder.resolve(json{{"height", h}, {"width", w}});
  }
  if (op == "window:outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(win, &x, &y);
    return responder.resolve(json{{"x", x}, {"y", y}});
  }
  // Each comma expression performs the action, then resolves null.
  if (op == "window:show") return (void)show(), responder.resolve(nullptr);
  if (op == "window:hide") return (void)hide(), responder.resolve(nullptr);
  if (op == "window:set_focus") return (void)set_focus(), responder.resolve(nullptr);
  if (op == "window:minimize") return gtk_window_iconify(win), responder.resolve(nullptr);
  if (op == "window:maximize") return gtk_window_maximize(win), responder.resolve(nullptr);
  if (op == "window:unmaximize") return gtk_window_unmaximize(win), responder.resolve(nullptr);
  if (op == "window:close") return gtk_window_close(win), responder.resolve(nullptr);
  // A title that is not a string is not an error here. It falls through to the final rejection.
  if (op == "window:set_title" && args.value("title", json()).is_string())
    return gtk_window_set_title(win, args["title"].get<std::string>().c_str()), responder.resolve(nullptr);
  // Both values must be JSON integers. For example, {"width": 800.5, "height": 600} is rejected as
  // invalid args.
  if (op == "window:set_size" && args.value("width", json()).is_number_integer() &&
      args.value("height", json()).is_number_integer())
    return gtk_window_resize(win, args["width"].get<int>(), args["height"].get<int>()), responder.resolve(nullptr);
  if (op == "window:set_position" && args.value("x", json()).is_number_integer() &&
      args.value("y", json()).is_number_integer())
    return gtk_window_move(win, args["x"].get<int>(), args["y"].get<int>()), responder.resolve(nullptr);
  // Reached by setters with badly typed args, and by any operation the check allowed that none of
  // the branches above handles.
  responder.reject(fmt::format("invalid args for operation {}", op));
}

}  // namespace tolvin::platform
