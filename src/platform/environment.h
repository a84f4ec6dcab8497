#pragma once

#include <filesystem>
#include <optional>

namespace tolvin::platform {

// The user's home folder: $HOME when it is an absolute path, else the home
// folder the password database names for this user (as desktop programs do
// when started without HOME); nothing when neither gives an absolute path.
std::optional<std::filesystem::path> user_home_dir();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else user_home_dir() followed by .config; nothing otherwise.
std::optional<std::filesystem::path> user_config_dir();

}  // namespace tolvin::platform
