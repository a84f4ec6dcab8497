#pragma once

// Temporary folders and environment overrides for tests.

#include <filesystem>
#include <optional>
#include <string>

namespace tolvin::testing {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nothing, unsets) an environment variable; restores it after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary XDG_CONFIG_HOME for code that reads or writes the settings folder.
class ScopedConfigHome {
 public:
  ScopedConfigHome() : env_("XDG_CONFIG_HOME", dir_.path().string()) {}
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path settings_dir() const { return dir_.path() / "tolvin-player"; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// The whole file as text (empty when missing).
std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);

}  // namespace tolvin::testing
