#pragma once

// The application identifier of an MPRIS player, shaped like the identifiers
// that the source-name rules were written for.

#include <optional>
#include <string>
#include <string_view>

namespace tolvin::platform {

// The application key ("Firefox", "Chrome", "Msedge", "Spotify", ...) of a
// well-known application named by a desktop entry or a bus-name suffix;
// nothing for any other name.
std::optional<std::string_view> known_application_key(std::string_view name);

// "<name>!<suffix>" for the player whose bus name ends in `bus_suffix` (the
// part after "org.mpris.MediaPlayer2."). <name> is the application key when
// the desktop entry names a known application (or, without a desktop entry,
// the bus-name suffix does), else the player's Identity. A blank or
// unreadable Identity of an unknown player gives the suffix alone.
std::string player_app_id(std::optional<std::string_view> identity, std::string_view desktop_entry,
                          std::string_view bus_suffix);

}  // namespace tolvin::platform
