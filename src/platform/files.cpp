/*
 * Implements the POSIX file helpers: error text, an owning descriptor wrapper, private folder and
 * file creation, renames, syncs and whole-file reads. Errors are reported as os_error_text
 * strings.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace tolvin::platform {

std::string os_error_text(int error_number) {
  // For example, ENOENT gives "No such file or directory (os error 2)".
  return fmt::format("{} (os error {})", std::generic_category().message(error_number), error_number);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // The self-move guard keeps the descriptor from being closed and then taken back.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

bool is_existing_directory(const std::filesystem::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status create_private_directories(const std::filesystem::path& dir) {
  // An empty path, such as the parent of a bare file name, needs no folder.
  if (dir.empty() || is_existing_directory(dir)) return Status::ok();
  if (::mkdir(dir.c_str(), 0700) == 0) return Status::ok();
  int error = errno;
  // ENOENT means a parent is missing: create the parents first, then retry this folder once.
  if (error == ENOENT) {
    std::filesystem::path parent = dir.parent_path();
    // Stops the recursion at the root or at the top of a relative path.
    if (parent.empty() || parent == dir) return Status::err(os_error_text(error));
    Status made = create_private_directories(parent);
    if (!made) return made;
    if (::mkdir(dir.c_str(), 0700) == 0) return Status::ok();
    error = errno;
  }
  // Someone else may have made it meanwhile.
  if (is_existing_directory(dir)) return Status::ok();
  return Status::err(os_error_text(error));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Short writes move the view forward, and the loop writes the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Status write_private_file_synced(const std::filesystem::path& file, std::string_view bytes) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return Status::err(os_error_text(errno));
  // A file left over from an earlier run keeps its old mode otherwise.
  if (::fchmod(fd.get(), 0600) != 0) return Status::err(os_error_text(errno));
  if (!write_all(fd.get(), bytes)) return Status::err(os_error_text(errno));
  if (::fsync(fd.get()) != 0) return Status::err(os_error_text(errno));
  // release() comes first, so the destructor does not close the descriptor a second time, and an
  // error from close is still reported.
  if (::close(fd.release()) != 0) return Status::err(os_error_text(errno));
  return Status::ok();
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Status::err(os_error_text(errno));
  return Status::ok();
}

void sync_directory(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

std::optional<std::string> read_file(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A read error discards what was read so far.
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

UniqueFd open_append_private(const std::filesystem::path& file) {
  return UniqueFd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
}

}  // namespace tolvin::platform
