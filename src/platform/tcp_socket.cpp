/*
 * Wraps IPv4 loopback TCP descriptors. TcpListener binds and accepts, and TcpSocket connects,
 * receives and sends. Each owns its descriptor, uses -1 for none, hands it over on move and closes
 * it when replaced. Connected and accepted sockets get TCP_NODELAY. Receive relies on SO_RCVTIMEO
 * and reports its expiry as Beast's timeout. Send gathers the buffers into one sendmsg; when a
 * send time-out is set, it keeps sending without blocking, waiting under poll until every byte
 * leaves or the deadline passes. Failures become Boost error codes, or a Result carrying the
 * system's text.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "platform/fd_wait.h"

namespace tolvin::platform {

namespace {

std::string os_error_text(int error) {
  char buf[256];
  // GNU strerror_r returns the text, maybe not in buf.
  const char* text = strerror_r(error, buf, sizeof buf);
  // Produces "<text> (os error <n>)", so the number survives alongside the message.
  return fmt::format("{} (os error {})", text, error);
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

void set_no_delay(int fd) {
  // Small protocol messages must not wait for the peer's delayed ACK.
  int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Drops the first `sent` bytes from the message's buffers.
void consume(msghdr& msg, std::size_t sent) {
  // Example: iovecs of 10 and 20 bytes with 15 sent. The first is dropped, then the second starts
  // 5 bytes in with 15 bytes left.
  while (msg.msg_iovlen > 0 && sent >= msg.msg_iov->iov_len) {
    sent -= msg.msg_iov->iov_len;
    ++msg.msg_iov;
    --msg.msg_iovlen;
  }
  if (msg.msg_iovlen > 0) {
    msg.msg_iov->iov_base = static_cast<char*>(msg.msg_iov->iov_base) + sent;
    msg.msg_iov->iov_len -= sent;
  }
}

std::optional<std::uint16_t> bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Nothing for a closed descriptor or an address that is not IPv4.
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET)
    return std::nullopt;
  return ntohs(addr.sin_port);
}

}  // namespace

TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), send_timeout_(std::exchange(other.send_timeout_, std::nullopt)) {}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the other's is taken, so none is left open.
    close();
    fd_ = std::exchange(other.fd_, -1);
    send_timeout_ = std::exchange(other.send_timeout_, std::nullopt);
  }
  return *this;
}

void TcpSocket::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Result<TcpSocket> TcpSocket::connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result<TcpSocket>::err(os_error_text(errno));
  TcpSocket socket(fd);
  sockaddr_in addr = loopback_address(port);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Result<TcpSocket>::err(os_error_text(errno));
  set_no_delay(fd);
  return Result<TcpSocket>::ok(std::move(socket));
}

std::optional<std::string> TcpSocket::peer_address() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd_ < 0 || getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET)
    return std::nullopt;
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text)) return std::nullopt;
  // Formatted as "a.b.c.d:port", with the port in host order.
  return fmt::format("{}:{}", text, ntohs(addr.sin_port));
}

std::optional<std::uint16_t> TcpSocket::local_port() const { return bound_port(fd_); }

bool TcpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  // Example: 1500 ms gives tv_sec 1 and tv_usec 500000. A negative time-out clamps to 0, which the
  // next step turns into 1 µs.
  auto ms = timeout.count() < 0 ? 0 : timeout.count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  // A zero timeval would mean "wait forever".
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  return setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

std::size_t TcpSocket::receive(void* data, std::size_t size, boost::system::error_code& ec) {
  if (fd_ < 0) {
    ec = boost::asio::error::bad_descriptor;
    return 0;
  }
  for (;;) {
    ssize_t n = ::recv(fd_, data, size, 0);
    if (n > 0) {
      ec = {};
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      // Zero bytes from a zero-size buffer is not end of stream; with room to read, zero means the
      // peer closed.
      ec = size == 0 ? boost::system::error_code{} : boost::system::error_code(boost::asio::error::eof);
      return 0;
    }
    if (errno == EINTR) continue;
    // The socket is blocking, so EAGAIN here means the SO_RCVTIMEO time-out ran out.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      ec = boost::beast::error::timeout;
    else
      ec = boost::system::error_code(errno, boost::system::system_category());
    return 0;
  }
}

std::size_t TcpSocket::send(const ConstChunk* chunks, std::size_t count, boost::system::error_code& ec) {
  if (fd_ < 0) {
    ec = boost::asio::error::bad_descriptor;
    return 0;
  }
  constexpr std::size_t max_chunks = 64;
  std::array<iovec, max_chunks> iov{};
  std::size_t used = 0;
  // Empty chunks are skipped, and at most 64 non-empty ones go out per call. Anything past that
  // shows up as a short count.
  for (std::size_t i = 0; i < count && used < max_chunks; ++i) {
    if (chunks[i].size == 0) continue;
    iov[used].iov_base = const_cast<void*>(chunks[i].data);
    iov[used].iov_len = chunks[i].size;
    ++used;
  }
  // With nothing to send, there is no system call and the result is success with 0.
  if (used == 0) {
    ec = {};
    return 0;
  }
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = used;
  std::optional<Instant> deadline;
  // The deadline is fixed once for the whole call, not per sendmsg, so retries cannot stretch it.
  if (send_timeout_) deadline = monotonic_now() + *send_timeout_;
  std::size_t total = 0;
  for (;;) {
    // MSG_NOSIGNAL: a vanished peer is an error code, not SIGPIPE. With a
    // deadline the waiting is done by poll, so the whole send has one limit.
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0));
    if (n >= 0) {
      total += static_cast<std::size_t>(n);
      consume(msg, static_cast<std::size_t>(n));
      // Without a deadline, a blocking sendmsg may still return short. That count is returned as
      // is, and the caller sends the rest.
      if (!deadline || msg.msg_iovlen == 0) {
        ec = {};
        return total;
      }
      continue;
    }
    if (errno == EINTR) continue;
    if (deadline && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int waited = wait_fd(fd_, POLLOUT, deadline);
      // Zero means the socket is writable again before the deadline, so the send resumes.
      if (waited == 0) continue;
      if (waited == ETIMEDOUT)
        ec = boost::beast::error::timeout;
      else
        ec = boost::system::error_code(waited, boost::system::system_category());
      // The returned total counts the bytes already sent, even on error, so the caller knows how
      // far the data got.
      return total;
    }
    ec = boost::system::error_code(errno, boost::system::system_category());
    return total;
  }
}

bool TcpSocket::set_send_buffer(std::size_t bytes) {
  // setsockopt takes an int, so larger sizes clamp to INT_MAX.
  int size = bytes > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
  return fd_ >= 0 && setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
}

void TcpSocket::shutdown_write() {
  // Half-closes the socket: the peer reads end of stream, while this side can still receive.
  if (fd_ >= 0) (void)::shutdown(fd_, SHUT_WR);
}

TcpListener::TcpListener(TcpListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpListener::~TcpListener() {
  if (fd_ >= 0) ::close(fd_);
}

Result<TcpListener> TcpListener::bind_loopback(std::uint16_t port, int backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result<TcpListener>::err(os_error_text(errno));
  // The listener owns the descriptor from here, so every error return below closes it through the
  // destructor.
  TcpListener listener(fd);
  // Lets a restarted program bind while old connections linger in TIME_WAIT;
  // on this system it never lets two listeners share the port.
  int on = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr = loopback_address(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return Result<TcpListener>::err(os_error_text(errno));
  // With port 0 the system picks a free port, which local_port reports.
  if (::listen(fd, backlog) != 0) return Result<TcpListener>::err(os_error_text(errno));
  return Result<TcpListener>::ok(std::move(listener));
}

AcceptOutcome TcpListener::accept() {
  AcceptOutcome outcome;
  // Close-on-exec keeps accepted sockets out of children started with posix_spawn.
  int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // The flag is true only for descriptor or memory exhaustion. Any other failure leaves it
    // false, and the socket is empty either way.
    outcome.resource_exhausted = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    return outcome;
  }
  set_no_delay(fd);
  outcome.socket.emplace(fd);
  return outcome;
}

std::optional<std::uint16_t> TcpListener::local_port() const { return bound_port(fd_); }

}  // namespace tolvin::platform
