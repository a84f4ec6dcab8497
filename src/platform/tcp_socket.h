#pragma once

// Blocking TCP sockets on the IPv4 loopback interface.

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

namespace tolvin::platform {

// A piece of a gathered write.
struct ConstChunk {
  const void* data;
  std::size_t size;
};

// Owns one connected socket; closed on destruction.
class TcpSocket {
 public:
  TcpSocket() = default;
  explicit TcpSocket(int fd) : fd_(fd) {}
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;
  ~TcpSocket() { close(); }

  // A blocking connection to 127.0.0.1:port; the error text carries the system's message.
  static Result<TcpSocket> connect_loopback(std::uint16_t port);

  bool is_open() const { return fd_ >= 0; }
  void close();

  // "a.b.c.d:port" of the remote end; nothing when it cannot be read.
  std::optional<std::string> peer_address() const;
  std::optional<std::uint16_t> local_port() const;

  // Every later receive fails with a time-out once no byte arrives for that long.
  // False when the option cannot be set.
  bool set_receive_timeout(std::chrono::milliseconds timeout);
  // From now on a send hands every byte to the system or fails with beast's
  // timeout once it has taken that long (a peer that stopped reading), however
  // the bytes trickle out. Without it a send may block for ever.
  void set_send_timeout(std::chrono::milliseconds timeout) { send_timeout_ = timeout; }
  // Caps the system's send buffer: how much may queue up for a peer that does
  // not read before a send has to wait. False when it cannot be set.
  bool set_send_buffer(std::size_t bytes);

  // Bytes read, at least one; 0 with asio's eof at the end of the stream,
  // 0 with beast's timeout when the receive time-out expired.
  std::size_t receive(void* data, std::size_t size, boost::system::error_code& ec);
  // One gathered send; returns the bytes written: maybe fewer than asked
  // without a send time-out, with one all of them unless ec is set.
  std::size_t send(const ConstChunk* chunks, std::size_t count, boost::system::error_code& ec);
  // Ends our direction of the stream; the peer reads end of stream.
  void shutdown_write();

 private:
  int fd_ = -1;
  std::optional<std::chrono::milliseconds> send_timeout_;
};

struct AcceptOutcome {
  std::optional<TcpSocket> socket;
  // The process or system ran out of handles or memory: trying again at once is pointless.
  bool resource_exhausted = false;
};

// A listening socket bound to 127.0.0.1 only.
class TcpListener {
 public:
  TcpListener(TcpListener&& other) noexcept;
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener();

  // Port 0 lets the system choose. The error text is the system's message
  // followed by " (os error N)".
  static Result<TcpListener> bind_loopback(std::uint16_t port, int backlog);

  // Blocks until a connection arrives or accepting fails.
  AcceptOutcome accept();
  std::optional<std::uint16_t> local_port() const;

 private:
  explicit TcpListener(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tolvin::platform
