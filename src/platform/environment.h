#pragma once

#include <filesystem>
#include <optional>

namespace tolvin::platform {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config when HOME is absolute; nothing otherwise.
std::optional<std::filesystem::path> user_config_dir();

}  // namespace tolvin::platform
