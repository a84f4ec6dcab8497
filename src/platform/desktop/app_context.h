#pragma once

// The application's built-in configuration, read from the files under config/
// that the build embeds, together with the resolved permission tables. Built
// once at start, read-only afterwards.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/result.h"

namespace tolvin::platform {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
};

// One operation of the framework offered to the page ("area:operation").
struct FrameworkOperation {
  std::string name;
  std::string permission;  // "core:<area>:allow-<operation>"
  bool in_default_set;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string package_authors;
  std::string package_description;
  std::vector<WindowConfig> windows;

  // The window's policy as configured, and the header actually sent, which
  // also carries the script hashes of the embedded set.
  std::string content_security_policy;
  std::string content_security_policy_header;
  std::vector<std::string> asset_scope;

  std::string dev_url;
  std::vector<std::string> installer_icons;

  // Every operation of every core area, and what the capability grants to
  // each window label.
  std::map<std::string, FrameworkOperation> operations;
  std::map<std::string, std::set<std::string>> granted;

  // PNG bytes of the default window icon; nothing when it could not be read.
  std::optional<std::string> default_window_icon;
};

inline constexpr const char* kCustomScheme = "tolvin";
inline constexpr const char* kPageOrigin = "tolvin://localhost";
inline constexpr const char* kAssetScheme = "asset";
inline constexpr const char* kAssetOrigin = "asset://localhost";
inline constexpr const char* kIpcOrigin = "ipc://localhost";

// Reads the embedded configuration; an error names what is wrong with it.
Result<AppContext> build_app_context();

// Whether the page of window `label` may call framework operation `op`;
// an error text that names the operation when it may not.
Status check_operation(const AppContext& context, const std::string& label, const std::string& op);

}  // namespace tolvin::platform
