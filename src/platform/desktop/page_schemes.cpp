/*
 * Two URL schemes are served here. The page scheme answers from the embedded assets, mapping an
 * empty path or "/" to "/index.html". The asset scheme reads files from disk, but only those that
 * asset_in_scope accepts. Both go through finish, which wraps the body in a response carrying the
 * configured content security policy, nosniff and no-store. register_page_schemes passes the
 * AppContext as each handler's user data without a destroy function, so the context must stay
 * alive for as long as the web context does.
 */
#include "platform/desktop/page_schemes.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "platform/desktop/asset_scope.h"
#include "platform/desktop/assets.h"
#include "platform/process.h"

namespace tolvin::platform {

namespace {

template <typename T>
struct GObjectUnref {
  // Lets unique_ptr release a GObject reference, and skips null.
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};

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
  // Suffixes are compared case-sensitively in table order. "app.js.map" matches ".map" and becomes
  // application/json, while "LOGO.PNG" matches nothing and falls back to octet-stream.
  for (const auto& k : kinds)
    if (path.ends_with(k.suffix)) return k.type;
  return "application/octet-stream";
}

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            const std::string& content_type, const std::string& policy) {
  gsize size = body.size();
  // g_bytes_new copies the body, and the stream keeps its own reference to the bytes, so this
  // reference can be dropped straight away.
  GBytes* bytes = g_bytes_new(body.data(), size);
  std::unique_ptr<GInputStream, GObjectUnref<GInputStream>> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  // The size given is the exact body length, so an empty body yields a zero-length response.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Content-Type is set on the response and also repeated among the headers, next to the security
  // headers.
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

std::string unescaped_path(WebKitURISchemeRequest* request) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  if (!raw) return {};
  // Percent escapes are decoded before any lookup, so "/a%20b.css" is looked up as "/a b.css". A
  // missing path gives an empty string.
  char* decoded = g_uri_unescape_string(raw, nullptr);
  std::string path = decoded ? decoded : "";
  g_free(decoded);
  return path;
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  const auto& policy = context.content_security_policy_header;
  std::string path = unescaped_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  auto body = get_asset(path);
  // Any path absent from the embedded set gets a plain-text 404, and that answer still carries the
  // policy.
  if (!body) return finish(request, 404, "Not Found", "not found", "text/plain; charset=utf-8", policy);
  finish(request, 200, "OK", std::move(*body), content_type_for(path), policy);
}

void serve_asset_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  const auto& policy = context.content_security_policy_header;
  std::string path = unescaped_path(request);
  // The scope check runs on the decoded path before anything is opened. A refused path gets 403
  // without touching the file.
  if (!asset_in_scope(context.asset_scope, path, temp_dir()))
    return finish(request, 403, "Forbidden", "forbidden", "text/plain; charset=utf-8", policy);
  std::ifstream in(path, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reading to the end sets eof along with the fail bit. Fail without eof means the file never
  // opened, and that gives 404.
  if (!in && !in.eof()) return finish(request, 404, "Not Found", "not found", "text/plain; charset=utf-8", policy);
  finish(request, 200, "OK", std::move(body), content_type_for(path), policy);
}

}  // namespace

void register_page_schemes(WebKitWebContext* web_context, const AppContext& context) {
  // The callbacks take a non-const pointer, and the handlers only read through it.
  auto* data = const_cast<AppContext*>(&context);
  webkit_web_context_register_uri_scheme(web_context, kCustomScheme, serve_page, data, nullptr);
  webkit_web_context_register_uri_scheme(web_context, kAssetScheme, serve_asset_file, data, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Only the page scheme is registered as secure. Both schemes are registered as CORS-enabled.
  webkit_security_manager_register_uri_scheme_as_secure(security, kCustomScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kCustomScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace tolvin::platform
