#include "platform/discord_endpoint.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/fd_wait.h"
#include "platform/files.h"

namespace tolvin {

namespace {

using platform::os_error_text;
using platform::UniqueFd;

// The socket is non-blocking; every wait for it has what is left until the
// deadline.
class UnixSocketEndpoint final : public DiscordEndpoint {
 public:
  explicit UnixSocketEndpoint(UniqueFd fd) : fd_(std::move(fd)) {}

  void set_deadline(Instant deadline) override { deadline_ = deadline; }

  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    for (;;) {
      if (aborted_) return cancelled();
      // MSG_NOSIGNAL: a peer that went away must give EPIPE, not kill the process.
      ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      // Bytes that went out are reported as written, whatever came since.
      if (n >= 0) return Result<std::size_t>::ok(static_cast<std::size_t>(n));
      if (aborted_) return cancelled();
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Result<std::size_t>::err(os_error_text(errno));
      if (int e = platform::wait_fd(fd_.get(), POLLOUT, deadline_)) return Result<std::size_t>::err(os_error_text(e));
    }
  }

  Result<std::size_t> read_some(std::span<std::uint8_t> bytes) override {
    for (;;) {
      if (aborted_) return cancelled();
      ssize_t n = ::recv(fd_.get(), bytes.data(), bytes.size(), 0);
      if (n > 0) return Result<std::size_t>::ok(static_cast<std::size_t>(n));
      // A shut-down socket reads as the end of the stream; report why.
      if (aborted_) return cancelled();
      if (n == 0) return Result<std::size_t>::ok(0);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Result<std::size_t>::err(os_error_text(errno));
      if (int e = platform::wait_fd(fd_.get(), POLLIN, deadline_)) return Result<std::size_t>::err(os_error_text(e));
    }
  }

  void abort() override {
    aborted_ = true;
    // Wakes a poll waiting on the socket; the descriptor itself stays open
    // until the owner lets go of the endpoint, so it cannot be reused meanwhile.
    ::shutdown(fd_.get(), SHUT_RDWR);
  }

 private:
  static Result<std::size_t> cancelled() { return Result<std::size_t>::err(os_error_text(ECANCELED)); }

  UniqueFd fd_;
  std::optional<Instant> deadline_;
  std::atomic<bool> aborted_{false};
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

}  // namespace

std::vector<std::string> discord_endpoint_paths(int index) {
  std::vector<std::string> paths;
  for (const auto& folder : candidate_folders()) paths.push_back(fmt::format("{}/discord-ipc-{}", folder, index));
  return paths;
}

std::unique_ptr<DiscordEndpoint> connect_discord_endpoint(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return nullptr;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return nullptr;
  // A local connect completes at once or not at all: EAGAIN means a server
  // that has stopped accepting, which is no better than none.
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EISCONN) return nullptr;
  // /tmp is shared by every user: a socket there that another user serves is
  // not our Discord and must not see what this user listens to.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid())
    return nullptr;
  return std::make_unique<UnixSocketEndpoint>(std::move(fd));
}

}  // namespace tolvin
