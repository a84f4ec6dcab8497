#pragma once

// The application identifier of an MPRIS player, shaped like the identifiers
// that the source-name rules were written for.

#include <optional>
#include <string>
#include <string_view>

namespace tolvin::platform {

// "<name>!<suffix>" for the player whose bus name ends in `bus_suffix` (the
// part after "org.mpris.MediaPlayer2."). <name> is the application key
// ("Firefox", "Chrome", "Msedge", "Spotify", ...) when the desktop entry
// names a known application, else the player's Identity, else the key that
// the first segment of the suffix names. A player with none of these gives
// the suffix alone. Never fails.
std::string player_app_id(std::optional<std::string_view> identity, std::string_view desktop_entry,
                          std::string_view bus_suffix);

}  // namespace tolvin::platform
