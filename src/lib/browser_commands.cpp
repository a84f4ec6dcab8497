/*
 * Backs the commands for installing the extension by hand with a fixed browser table. Each entry's
 * candidates are probed anew on every call to decide whether that browser is installed.
 * list_browsers reports the installed ones, and the two open commands start a process with a URL
 * or a folder path and report failures as text.
 */
#include "lib/browser_commands.h"

#include <fmt/format.h>

#include "platform/process.h"

namespace tolvin {

const std::vector<BrowserInfo>& browser_table() {
  // Built once on first call; the string views point at literals, so entries stay valid for the
  // whole program. Opera GX has no candidates, so it is never listed, and opening it reports it as
  // not installed.
  static const std::vector<BrowserInfo> table = {
      {"chrome", "Google Chrome", "chrome://extensions",
       {"google-chrome-stable", "google-chrome", "/opt/google/chrome/chrome"}},
      {"edge", "Microsoft Edge", "edge://extensions",
       {"microsoft-edge-stable", "microsoft-edge", "/opt/microsoft/msedge/msedge"}},
      {"brave", "Brave", "brave://extensions",
       {"brave-browser", "brave-browser-stable", "/opt/brave.com/brave/brave"}},
      {"opera", "Opera", "opera://extensions", {"opera", "/usr/lib/x86_64-linux-gnu/opera/opera"}},
      // Opera GX is not made for this platform.
      {"operagx", "Opera GX", "opera://extensions", {}},
      {"vivaldi", "Vivaldi", "vivaldi://extensions", {"vivaldi-stable", "vivaldi", "/opt/vivaldi/vivaldi"}},
      {"yandex", "Yandex Browser", "browser://extensions",
       {"yandex-browser-stable", "yandex-browser", "/opt/yandex/browser/yandex-browser"}},
  };
  return table;
}

std::optional<std::string> find_browser_executable(const std::vector<std::string_view>& candidates) {
  for (auto candidate : candidates) {
    // A candidate without '/' is searched on PATH; one with '/' only has to be an existing regular
    // file.
    if (candidate.find('/') == std::string_view::npos) {
      if (auto found = platform::find_on_path(candidate)) return found;
    } else if (platform::is_regular_file(std::string(candidate))) {
      return std::string(candidate);
    }
  }
  return std::nullopt;
}

nlohmann::ordered_json list_browsers() {
  auto list = nlohmann::ordered_json::array();
  for (const auto& b : browser_table()) {
    if (!find_browser_executable(b.candidates)) continue;
    nlohmann::ordered_json row;
    row["id"] = b.id;
    row["name"] = b.name;
    list.push_back(std::move(row));
  }
  return list;
}

Status open_browser_extensions(std::string_view browser) {
  for (const auto& b : browser_table()) {
    // The first entry whose id matches exactly is used; no match gives "unknown browser".
    if (b.id != browser) continue;
    auto exe = find_browser_executable(b.candidates);
    if (!exe) return Status::err(fmt::format("{} is not installed", b.name));
    // The extensions page URL is the only argument passed.
    auto started = platform::start_process(*exe, {std::string(b.extensions_url)});
    if (!started) return Status::err(fmt::format("cannot start {}: {}", b.name, started.error()));
    return Status::ok();
  }
  return Status::err("unknown browser");
}

Result<std::string> open_extension_folder(const Result<std::filesystem::path>& resource_dir) {
  using R = Result<std::string>;
  if (!resource_dir) return R::err(resource_dir.error());
  auto folder = resource_dir.value() / "extension";
  // manifest.json must exist as a regular file; a folder without it counts as absent.
  if (!platform::is_regular_file(folder / "manifest.json"))
    return R::err("extension files are not part of this build");
  std::string text = folder.string();
  auto started = platform::start_process("xdg-open", {text});
  if (!started) return R::err(fmt::format("cannot open folder: {}", started.error()));
  return R::ok(text);
}

}  // namespace tolvin
