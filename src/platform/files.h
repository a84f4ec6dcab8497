#pragma once

// File operations of the settings and the diagnostics log, over POSIX.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolvin::platform {

// The system's message for an errno value, then " (os error N)".
std::string os_error_text(int error_number);

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// Creates the folder and its missing parents, each with mode 0700; an
// existing folder is fine.
Status create_private_directories(const std::filesystem::path& dir);

// Creates or truncates the file with mode 0600, writes all bytes and flushes
// them to the disk before returning.
Status write_private_file_synced(const std::filesystem::path& file, std::string_view bytes);

// Renames, replacing an existing target.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries (a finished rename) to the disk; best effort.
void sync_directory(const std::filesystem::path& dir);

// The whole file; nothing when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& file);

// Opens for appending, creating the file with mode 0600; invalid on failure.
UniqueFd open_append_private(const std::filesystem::path& file);

// Writes all bytes (retrying short writes); false on the first failure.
bool write_all(int fd, std::string_view bytes);

}  // namespace tolvin::platform
