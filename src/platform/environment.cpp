/*
 * Finds the user's home and configuration folders from environment variables, falling back to the
 * password database for the home folder. Empty or relative values are treated as unset.
 */
#include "platform/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace tolvin::platform {

namespace {

// Null, empty and relative values all give nothing; HOME="home/me", for example, is rejected.
std::optional<std::filesystem::path> absolute_path(const char* value) {
  if (!value || std::string_view(value).empty()) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> password_database_home() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no suggestion, and the buffer then starts at 1024 bytes.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  int error;
  // On ERANGE the buffer doubles, 1024 to 2048 and so on, stopping at 1 MiB; after that an ERANGE
  // counts as failure.
  while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (error != 0 || !found) return std::nullopt;
  return absolute_path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> user_home_dir() {
  if (auto home = absolute_path(std::getenv("HOME"))) return home;
  return password_database_home();
}

std::optional<std::filesystem::path> user_config_dir() {
  if (auto dir = absolute_path(std::getenv("XDG_CONFIG_HOME"))) return dir;
  if (auto home = user_home_dir()) return *home / ".config";
  return std::nullopt;
}

}  // namespace tolvin::platform
