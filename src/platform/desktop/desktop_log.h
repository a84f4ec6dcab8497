#pragma once

// The log target of the desktop framework's files.

namespace tolvin::platform {

inline constexpr const char* kDesktopTarget = "tolvin_player_lib::platform::desktop";

}  // namespace tolvin::platform
