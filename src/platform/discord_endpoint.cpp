#include "platform/discord_endpoint.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tolvin {

namespace {

using platform::os_error_text;

class UnixSocketEndpoint final : public DiscordEndpoint {
 public:
  explicit UnixSocketEndpoint(int fd) : fd_(fd) {}
  ~UnixSocketEndpoint() override { ::close(fd_); }
  UnixSocketEndpoint(const UnixSocketEndpoint&) = delete;
  UnixSocketEndpoint& operator=(const UnixSocketEndpoint&) = delete;

  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    for (;;) {
      // MSG_NOSIGNAL: a peer that went away must give EPIPE, not kill the process.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) return Result<std::size_t>::ok(static_cast<std::size_t>(n));
      if (errno == EINTR) continue;
      return Result<std::size_t>::err(os_error_text(errno));
    }
  }

  Result<std::size_t> read_some(std::span<std::uint8_t> bytes) override {
    for (;;) {
      ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), 0);
      if (n >= 0) return Result<std::size_t>::ok(static_cast<std::size_t>(n));
      if (errno == EINTR) continue;
      return Result<std::size_t>::err(os_error_text(errno));
    }
  }

 private:
  int fd_;
};

// Folders that may hold the sockets, in the order they are tried.
std::vector<std::string> candidate_folders() {
  std::vector<std::string> bases;
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(var);
    if (value && *value) bases.emplace_back(value);
  }
  bases.emplace_back("/tmp");

  std::vector<std::string> folders;
  for (std::string base : bases) {
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    bool seen = false;
    for (const auto& f : folders) seen = seen || f == base;
    if (seen) continue;
    folders.push_back(base);
    // Sandboxed installs of the desktop client and a common alternative client.
    folders.push_back(base + "/app/com.discordapp.Discord");
    folders.push_back(base + "/app/dev.vencord.Vesktop");
    folders.push_back(base + "/snap.discord");
  }
  return folders;
}

// A connected socket, or -1 when there is none at the path, it refuses, or
// another user serves it.
int connect_unix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EISCONN) {
    ::close(fd);
    return -1;
  }
  // /tmp is shared by every user: a socket there that another user serves is
  // not our Discord and must not see what this user listens to.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<DiscordEndpoint> open_discord_endpoint(int index) {
  for (const auto& folder : candidate_folders()) {
    int fd = connect_unix(fmt::format("{}/discord-ipc-{}", folder, index));
    if (fd >= 0) return std::make_unique<UnixSocketEndpoint>(fd);
  }
  return nullptr;
}

}  // namespace tolvin
