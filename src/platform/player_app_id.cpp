#include "platform/player_app_id.h"

#include <array>

#include "platform/unicode.h"

namespace tolvin::platform {
namespace {

struct KnownApplication {
  std::string_view name;  // desktop entry or bus-name prefix, lower case
  std::string_view key;
};

// Desktop entries of the usual packages (distribution, vendor, Flatpak) and the
// first segment of the bus names the applications take. Chromium is not one:
// every program built on it takes "chromium.instance<pid>", and Chromium
// itself is named well by its Identity.
constexpr std::array<KnownApplication, 35> kKnown = {{
    {"firefox", "Firefox"},
    {"firefox-esr", "Firefox"},
    {"firefox-beta", "Firefox"},
    {"firefox-nightly", "Firefox"},
    {"firefox-developer-edition", "Firefox"},
    {"org.mozilla.firefox", "Firefox"},
    {"google-chrome", "Chrome"},
    {"google-chrome-stable", "Chrome"},
    {"google-chrome-beta", "Chrome"},
    {"google-chrome-unstable", "Chrome"},
    {"com.google.chrome", "Chrome"},
    {"microsoft-edge", "Msedge"},
    {"microsoft-edge-stable", "Msedge"},
    {"microsoft-edge-beta", "Msedge"},
    {"microsoft-edge-dev", "Msedge"},
    {"com.microsoft.edge", "Msedge"},
    {"brave", "Brave"},
    {"brave-browser", "Brave"},
    {"brave-browser-stable", "Brave"},
    {"brave-browser-beta", "Brave"},
    {"com.brave.browser", "Brave"},
    {"opera", "Opera"},
    {"opera-beta", "Opera"},
    {"opera-developer", "Opera"},
    {"com.opera.opera", "Opera"},
    {"vivaldi", "Vivaldi"},
    {"vivaldi-stable", "Vivaldi"},
    {"vivaldi-snapshot", "Vivaldi"},
    {"com.vivaldi.vivaldi", "Vivaldi"},
    {"yandex-browser", "Yandex"},
    {"yandex-browser-stable", "Yandex"},
    {"yandex-browser-beta", "Yandex"},
    {"spotify", "Spotify"},
    {"com.spotify.client", "Spotify"},
    {"yandex-music", "YandexMusic"},
}};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The key of a known application named by a desktop entry or bus-name prefix.
std::optional<std::string_view> known_application_key(std::string_view name) {
  std::string lower = ascii_lower(name);
  if (lower.ends_with(".desktop")) lower.resize(lower.size() - std::string_view(".desktop").size());
  for (const auto& app : kKnown)
    if (app.name == lower) return app.key;
  return std::nullopt;
}

}  // namespace

std::string player_app_id(std::optional<std::string_view> identity, std::string_view desktop_entry,
                          std::string_view bus_suffix) {
  // An application that names itself keeps that name: the bus name may be
  // the engine's it is built on, so it speaks only when nothing else does.
  std::string suffix(bus_suffix);
  std::string entry = unicode::trim(desktop_entry);
  if (auto key = entry.empty() ? std::nullopt : known_application_key(entry))
    return std::string(*key) + "!" + suffix;
  if (identity && !unicode::trim(*identity).empty()) return std::string(*identity) + "!" + suffix;
  if (auto key = known_application_key(bus_suffix.substr(0, bus_suffix.find('.'))))
    return std::string(*key) + "!" + suffix;
  return suffix;
}

}  // namespace tolvin::platform
