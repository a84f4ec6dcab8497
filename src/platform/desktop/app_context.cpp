/*
 * Builds the read-only AppContext from two embedded JSON files, the main configuration and the
 * capability file, and later answers per-call permission checks against it. parse_blob fetches and
 * parses each file, and build_app_context reads fields with at() and get(), so a missing or
 * mistyped key throws a json exception that becomes an "invalid configuration" error. The
 * operation table from kOperations is filled before the capability is resolved, because
 * resolve_permission matches permissions against ctx.operations. A bad window icon only logs a
 * warning; every other failure returns an error and no context.
 */
#include "platform/desktop/app_context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "common/log.h"
#include "platform/desktop/assets.h"

namespace tolvin::platform {

namespace {

constexpr const char* kTarget = "tolvin_player_lib";

// One row of the operation table: area and operation form the "area:operation" key, and
// in_default_set decides whether that area's default permission grants it.
struct AreaOperation {
  const char* area;
  const char* operation;
  bool in_default_set;
};

// The framework's operations by core area; the default set of each area is
// reading state and the event operations.
constexpr AreaOperation kOperations[] = {
    {"app", "version", true},          {"app", "name", true},
    {"app", "identifier", true},       {"event", "listen", true},
    {"event", "unlisten", true},       {"window", "title", true},
    {"window", "is_visible", true},    {"window", "is_focused", true},
    {"window", "is_minimized", true},  {"window", "is_maximized", true},
    {"window", "inner_size", true},    {"window", "outer_position", true},
    {"window", "scale_factor", true},  {"window", "show", false},
    {"window", "hide", false},         {"window", "set_focus", false},
    {"window", "set_size", false},     {"window", "set_position", false},
    {"window", "set_title", false},    {"window", "minimize", false},
    {"window", "maximize", false},     {"window", "unmaximize", false},
    {"window", "close", false},
};

// The operation is taken by value so its underscores can become dashes; for example ("window",
// "set_focus") gives "core:window:allow-set-focus".
std::string permission_name(std::string_view area, std::string op) {
  for (auto& c : op)
    if (c == '_') c = '-';
  return fmt::format("core:{}:allow-{}", area, op);
}

// Every operation that one permission identifier grants.
std::set<std::string> resolve_permission(const std::string& permission,
                                         const std::map<std::string, FrameworkOperation>& ops) {
  // The area is the text before the first colon of each operation name. "core:default" grants the
  // default operations of all areas, "core:window:default" only the window ones, and an exact
  // permission such as "core:window:allow-hide" grants just "window:hide". An empty set means no
  // operation matched, which the caller reports as an unknown permission.
  std::set<std::string> out;
  for (const auto& [name, op] : ops) {
    std::string area = name.substr(0, name.find(':'));
    bool default_hit = op.in_default_set &&
                       (permission == "core:default" || permission == "core:" + area + ":default");
    if (default_hit || op.permission == permission) out.insert(name);
  }
  return out;
}

Result<nlohmann::json> parse_blob(std::string_view name) {
  auto text = embedded_blob(name);
  if (!text) return Result<nlohmann::json>::err(fmt::format("{} is not embedded", name));
  // Exceptions are off here, so malformed text comes back as a discarded value instead of
  // throwing; a valid array or scalar is refused as well, since the callers index into an object.
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object())
    return Result<nlohmann::json>::err(fmt::format("{} is not a JSON object", name));
  return Result<nlohmann::json>::ok(std::move(value));
}

// PNG bytes that gdk-pixbuf can read as a colour image with alpha.
Result<std::string> check_icon(std::string_view png) {
  GError* error = nullptr;
  // The loader is fixed to PNG, so data in any other format fails at the write step instead of
  // being accepted.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (!loader) {
    std::string text = error ? error->message : "no PNG loader";
    if (error) g_error_free(error);
    return Result<std::string>::err(text);
  }
  // Decoding completes only when both write and close succeed; close is reached only after a
  // successful write.
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                    &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  std::string text;
  if (!ok) {
    text = error ? error->message : "unreadable image";
  } else if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader); !pb) {
    ok = false;
    text = "unreadable image";
  } else if (gdk_pixbuf_get_n_channels(pb) < 3) {
    ok = false;
    text = "monochrome icons are not supported";
  }
  // The error and the loader are released on every path before returning.
  if (error) g_error_free(error);
  g_object_unref(loader);
  if (!ok) return Result<std::string>::err(text);
  // On success the caller gets the original PNG bytes back, not the decoded pixels.
  return Result<std::string>::ok(std::string(png));
}

}  // namespace

// Both files are parsed before any field is read, so a missing or unparsable file fails first with
// its own message.
Result<AppContext> build_app_context() {
  using R = Result<AppContext>;
  auto conf = parse_blob("config/tolvin.json");
  if (!conf) return R::err(conf.error());
  auto cap = parse_blob("config/capabilities/main.json");
  if (!cap) return R::err(cap.error());

  AppContext ctx;
  // Any at() on a missing key and any get() of the wrong type throws inside this block; the catch
  // below turns it into one error naming the JSON problem.
  try {
    const auto& c = conf.value();
    ctx.product_name = c.at("productName").get<std::string>();
    ctx.version = c.at("version").get<std::string>();
    ctx.identifier = c.at("identifier").get<std::string>();
    ctx.package_name = c.at("package").at("name").get<std::string>();
    ctx.package_authors = c.at("package").at("authors").get<std::string>();
    ctx.package_description = c.at("package").at("description").get<std::string>();
    ctx.dev_url = c.at("build").at("devUrl").get<std::string>();
    // For each window, label and url fall back to "main" and "index.html", the minimum sizes to 0
    // and center to false; title, width and height are required.
    for (const auto& w : c.at("windows")) {
      WindowConfig wc;
      wc.label = w.value("label", "main");
      wc.url = w.value("url", "index.html");
      wc.title = w.at("title").get<std::string>();
      wc.width = w.at("width").get<int>();
      wc.height = w.at("height").get<int>();
      wc.min_width = w.value("minWidth", 0);
      wc.min_height = w.value("minHeight", 0);
      wc.center = w.value("center", false);
      ctx.windows.push_back(wc);
    }
    std::string policy;
    std::string header;
    auto hashes = script_hashes();
    // Each CSP entry is a two-element array [name, sources]. Only the first occurrence of each
    // placeholder in sources is replaced.
    for (const auto& d : c.at("security").at("csp")) {
      std::string name = d.at(0).get<std::string>();
      std::string sources = d.at(1).get<std::string>();
      for (auto [key, value] : {std::pair{"$ASSET_ORIGIN", kAssetOrigin}, {"$IPC_ORIGIN", kIpcOrigin}})
        if (auto at = sources.find(key); at != std::string::npos)
          sources.replace(at, std::string_view(key).size(), value);
      // directive is kept as configured; sent gets the embedded script hashes appended, but only
      // for script-src.
      std::string directive = name + " " + sources;
      std::string sent = directive;
      if (name == "script-src")
        for (auto h : hashes) sent += fmt::format(" {}", h);
      // Directives are joined with "; ". For example, "default-src 'self'" and "script-src 'self'"
      // give the policy "default-src 'self'; script-src 'self'", and a header that is the same
      // with the hashes after 'self'.
      policy += (policy.empty() ? "" : "; ") + directive;
      header += (header.empty() ? "" : "; ") + sent;
    }
    ctx.content_security_policy = policy;
    ctx.content_security_policy_header = header;
    for (const auto& s : c.at("security").at("assetProtocol").at("scope"))
      ctx.asset_scope.push_back(s.get<std::string>());
    for (const auto& s : c.at("bundle").at("icon")) ctx.installer_icons.push_back(s.get<std::string>());

    // The full operation table must exist before the capability is resolved below.
    for (const auto& op : kOperations) {
      std::string name = fmt::format("{}:{}", op.area, op.operation);
      ctx.operations[name] = {name, permission_name(op.area, op.operation), op.in_default_set};
    }
    const auto& k = cap.value();
    // A missing "local" key counts as false and rejects the capability.
    if (!k.value("local", false)) return R::err("the capability must be for local content");
    // Every window label listed gets the union of every listed permission. One unknown permission
    // fails the whole build, not just that window.
    for (const auto& label : k.at("windows")) {
      auto& grant = ctx.granted[label.get<std::string>()];
      for (const auto& p : k.at("permissions")) {
        auto ops = resolve_permission(p.get<std::string>(), ctx.operations);
        if (ops.empty()) return R::err(fmt::format("unknown permission {}", p.get<std::string>()));
        grant.insert(ops.begin(), ops.end());
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return R::err(fmt::format("invalid configuration: {}", e.what()));
  }

  // A missing or unreadable icon only logs; the context is still returned, with no
  // default_window_icon.
  auto icon = embedded_blob("icons/window.png");
  auto checked = icon ? check_icon(*icon) : Result<std::string>::err("the icon is not embedded");
  if (checked) {
    ctx.default_window_icon = std::move(checked.value());
  } else {
    TP_LOG_WARN(kTarget, "failed to load the default window icon from the application icon resource: {}",
                checked.error());
  }
  return R::ok(std::move(ctx));
}

// An operation not in the table is rejected as not found before the grant is consulted. A label
// absent from granted is allowed nothing. The refusal names the permission that would grant the
// operation.
Status check_operation(const AppContext& context, const std::string& label, const std::string& op) {
  auto known = context.operations.find(op);
  if (known == context.operations.end()) return Status::err(fmt::format("operation {} not found", op));
  auto grant = context.granted.find(label);
  if (grant == context.granted.end() || !grant->second.contains(op))
    return Status::err(fmt::format("{} not allowed. Permissions associated with this command: {}", op,
                                   known->second.permission));
  return Status::ok();
}

}  // namespace tolvin::platform
