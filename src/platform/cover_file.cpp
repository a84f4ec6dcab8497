// Covers that players name by a file:// address.

#include "platform/cover_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

namespace tolvin::platform {
namespace {

// The system's text for the error code followed by its number.
std::string errno_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Closes the descriptor when destroyed; a negative value means there is nothing to close. It can
// be neither copied nor moved.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads from offset 0 whatever the descriptor's position, and retries after EINTR. A result
// shorter than count means the file ended first.
Result<std::size_t> pread_full(int fd, std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result<std::size_t>::err(errno_text(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return Result<std::size_t>::ok(done);
}

// The image type from the file's first bytes; empty for anything else.
std::string sniff_image_type(const std::uint8_t* b, std::size_t n) {
  // Compares the signature with the bytes starting at `at`, but only when at least at + sig.size()
  // bytes were read.
  auto starts = [&](std::string_view sig, std::size_t at = 0) {
    return n >= at + sig.size() && std::equal(sig.begin(), sig.end(), b + at, [](char c, std::uint8_t u) {
             return static_cast<std::uint8_t>(c) == u;
           });
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // WEBP sits at bytes 8 to 11, after "RIFF" and a 4-byte size, so it needs all 12 bytes of head.
  if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  return {};
}

class FileThumbnailStream final : public ThumbnailStream {
 public:
  FileThumbnailStream(int fd, std::uint64_t size, std::string type)
      : fd_(fd), size_(size), type_(std::move(type)) {}
  Result<std::string> content_type() override { return Result<std::string>::ok(type_); }
  Result<std::uint64_t> size() override { return Result<std::uint64_t>::ok(size_); }
  Result<std::vector<std::uint8_t>> read_bytes(std::uint64_t count) override {
    using R = Result<std::vector<std::uint8_t>>;
    // Refuses a count above half of size_t's range before allocating anything.
    if (count > std::numeric_limits<std::size_t>::max() / 2) return R::err("too large");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    auto got = pread_full(fd_.get(), bytes.data(), bytes.size());
    if (!got) return R::err(got.error());
    // A file that has shrunk since its size was taken is reported as an error rather than returned
    // short.
    if (got.value() != bytes.size()) return R::err("the file is shorter than its size");
    return R::ok(std::move(bytes));
  }

 private:
  UniqueFd fd_;
  std::uint64_t size_;
  std::string type_;
};

// The cover named by the player. Only a regular file that begins with an image
// signature is opened: the path comes from another program, and whatever is
// read here may be shown or uploaded as a cover.
class FileThumbnail final : public Thumbnail {
 public:
  explicit FileThumbnail(std::string path) : path_(std::move(path)) {}
  Result<std::unique_ptr<ThumbnailStream>> open_read() override {
    using R = Result<std::unique_ptr<ThumbnailStream>>;
    // Non-blocking, so that a FIFO cannot hold the caller.
    int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return R::err(errno_text(errno));
    // Closes the descriptor on every early return below.
    UniqueFd guard(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return R::err(errno_text(errno));
    // fstat checks the descriptor already opened, so the file checked is the one that is read.
    if (!S_ISREG(st.st_mode)) return R::err("not a regular file");
    // 12 bytes is enough for the longest check, "WEBP" at offset 8.
    std::uint8_t head[12] = {};
    auto got = pread_full(fd, head, sizeof head);
    if (!got) return R::err(got.error());
    // A file shorter than 12 bytes passes its real length, and starts() refuses any signature
    // longer than that.
    std::string type = sniff_image_type(head, got.value());
    if (type.empty()) return R::err("not an image");
    // UniqueFd cannot be moved, so the stream takes a duplicate while guard closes the original.
    // The size recorded is st_size at open time.
    int owned = ::dup(fd);
    if (owned < 0) return R::err(errno_text(errno));
    return R::ok(std::make_unique<FileThumbnailStream>(owned, static_cast<std::uint64_t>(st.st_size),
                                                       std::move(type)));
  }

 private:
  std::string path_;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a file:// address with an empty or "localhost" host.
std::optional<std::string> file_url_path(std::string_view url) {
  constexpr std::string_view scheme = "file://";
  if (url.size() < scheme.size()) return std::nullopt;
  // The scheme is matched without regard to case.
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
  std::string_view rest = url.substr(scheme.size());
  if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
  if (!rest.starts_with("/")) return std::nullopt;
  // The query and fragment are cut off before decoding.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      // A '%' needs two more characters: "%4" at the end is refused.
      if (i + 2 >= rest.size()) return std::nullopt;
      int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For example "%20" gives 2 * 16 + 0 = 32.
      path.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  // A decoded %00 is refused, since the path is passed to open as a C string.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

// Null for anything that is not a local file URL; the file itself is not touched until open_read.
std::unique_ptr<Thumbnail> file_thumbnail(std::string_view url) {
  auto path = file_url_path(url);
  if (!path) return nullptr;
  return std::make_unique<FileThumbnail>(std::move(*path));
}

}  // namespace tolvin::platform
