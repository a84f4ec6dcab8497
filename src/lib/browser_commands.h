#pragma once

// The commands that help installing the companion extension by hand: which
// supported browsers are installed, open one's extensions page, and open the
// folder with the extension's files.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tolvin {

struct BrowserInfo {
  std::string_view id;
  std::string_view name;
  std::string_view extensions_url;
  // Tried in order: a bare name is looked up on PATH, a path is taken as it is.
  std::vector<std::string_view> candidates;
};

// The seven supported browsers in their fixed order.
const std::vector<BrowserInfo>& browser_table();

// The first candidate that is an existing executable file; probed anew each call.
std::optional<std::string> find_browser_executable(const std::vector<std::string_view>& candidates);

// [{"id","name"}] of every installed browser, in table order.
nlohmann::ordered_json list_browsers();

// Starts the browser with its extensions page. Errors: "unknown browser",
// "{} is not installed", "cannot start {}: {}".
Status open_browser_extensions(std::string_view browser);

// Opens the folder "extension" of the resource folder with xdg-open and
// answers its path. Errors: the resource folder's own error, "extension files
// are not part of this build", "cannot open folder: {}".
Result<std::string> open_extension_folder(const Result<std::filesystem::path>& resource_dir);

}  // namespace tolvin
