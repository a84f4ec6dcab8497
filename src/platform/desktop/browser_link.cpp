/*
 * Accepts a URI only when GLib parses it as https with a non-empty host. Only then is it handed to
 * xdg-open as a single argument through start_process.
 */
#include "platform/desktop/browser_link.h"

#include <glib.h>

#include <fmt/format.h>

#include <string>

#include "platform/process.h"

namespace tolvin::platform {

bool is_browser_link(std::string_view uri) {
  std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);  // always lower case
  const char* host = g_uri_get_host(parsed);
  // Parse failure, a missing scheme or host, or an empty host all refuse the link.
  bool ok = scheme && std::string_view(scheme) == "https" && host && *host;
  g_uri_unref(parsed);
  return ok;
}

Status open_browser_link(std::string_view uri) {
  if (!is_browser_link(uri)) return Status::err(fmt::format("not a browser link: {}", uri));
  return start_process("xdg-open", {std::string(uri)});
}

}  // namespace tolvin::platform
