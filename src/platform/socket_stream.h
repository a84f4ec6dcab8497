#pragma once

// A synchronous Beast stream over a TcpSocket whose reads honour the socket's
// receive time-out. Asio's own socket retries a timed-out receive with an
// unbounded poll, so the time-out would never fire through it.

#include <utility>  // before asio: g++ 12 needs std::exchange declared first

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/tcp_socket.h"

namespace tolvin::platform {

class SocketStream {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  // The socket must outlive the stream.
  explicit SocketStream(TcpSocket& socket) : socket_(&socket) {}

  // Only for Beast's bookkeeping; nothing ever runs on it.
  executor_type get_executor() noexcept;

  TcpSocket& socket() { return *socket_; }

  // While held, every write fails without sending a byte.
  void hold_writes(bool held) { writes_held_ = held; }
  // From now on every read fails at once.
  void stop_reads() { reads_stopped_ = true; }
  // Until cleared, reads fail with a time-out once the instant has passed, however
  // the bytes trickle in; the socket's own receive time-out is replaced meanwhile.
  void set_read_deadline(std::optional<Instant> deadline) { read_deadline_ = deadline; }
  // Bytes already taken from the socket that belong to this stream: the next
  // reads return them before anything else.
  void unread(std::string_view bytes) { unread_.insert(0, bytes); }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    if (reads_stopped_) {
      ec = boost::asio::error::shut_down;
      return 0;
    }
    if (!unread_.empty()) {
      std::size_t n = boost::asio::buffer_copy(buffers, boost::asio::buffer(unread_));
      unread_.erase(0, n);
      ec = {};
      return n;
    }
    if (read_deadline_ && !arm_read_deadline(ec)) return 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() != 0) return socket_->receive(b.data(), b.size(), ec);
    }
    ec = {};
    return 0;
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    if (writes_held_) {
      ec = boost::asio::error::shut_down;
      return 0;
    }
    // One gathered send per call: header and payload leave in one segment.
    std::array<ConstChunk, 16> chunks{};
    std::size_t count = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count < chunks.size(); ++it) {
      boost::asio::const_buffer b = *it;
      chunks[count++] = ConstChunk{b.data(), b.size()};
    }
    return socket_->send(chunks.data(), count, ec);
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    boost::system::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  // Points the receive time-out at the deadline; false with a time-out once it has passed.
  bool arm_read_deadline(boost::system::error_code& ec);

  TcpSocket* socket_;
  bool writes_held_ = false;
  bool reads_stopped_ = false;
  std::optional<Instant> read_deadline_;
  std::string unread_;
};

// Called by Beast's WebSocket layer once a closing handshake is done.
void teardown(boost::beast::role_type role, SocketStream& stream, boost::system::error_code& ec);

}  // namespace tolvin::platform
