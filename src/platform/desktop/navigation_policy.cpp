// The window shows the program's page and nothing else: navigation elsewhere
// and new windows are refused, so no remote page ever reaches the commands.
// A link of the page that the user clicks to open in a new browsing context
// goes to the default browser instead, when it is an https address.

#include <string_view>

#include "common/log.h"
#include "platform/desktop/browser_link.h"
#include "platform/desktop/desktop_log.h"
#include "platform/desktop/web_window.h"

namespace tolvin::platform {

// Only the program's own page may call commands and framework operations.
bool WebWindow::is_own_content(const char* uri) const {
  return uri && std::string_view(uri).starts_with(content_root());
}

gboolean WebWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    // Only a click opens the browser: a script cannot pop up pages by itself.
    if (w->is_own_content(webkit_web_view_get_uri(view)) && webkit_navigation_action_is_user_gesture(action) &&
        is_browser_link(target)) {
      if (auto opened = open_browser_link(target); !opened)
        TP_LOG_WARN(kDesktopTarget, "cannot open {} in the browser: {}", target, opened.error());
    } else {
      TP_LOG_WARN(kDesktopTarget, "refused to open a window for {}", target);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!w->is_own_content(webkit_uri_request_get_uri(request))) {
      TP_LOG_WARN(kDesktopTarget, "refused to navigate the window to {}", webkit_uri_request_get_uri(request));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace tolvin::platform
