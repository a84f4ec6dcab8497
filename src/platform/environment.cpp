#include "platform/environment.h"

#include <cstdlib>
#include <string_view>

namespace tolvin::platform {

namespace {

std::optional<std::filesystem::path> absolute_env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || std::string_view(value).empty()) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> user_config_dir() {
  if (auto dir = absolute_env_path("XDG_CONFIG_HOME")) return dir;
  if (auto home = absolute_env_path("HOME")) return *home / ".config";
  return std::nullopt;
}

}  // namespace tolvin::platform
