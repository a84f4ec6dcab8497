#pragma once

// A real bridge listener on a free loopback port, a Beast WebSocket client
// over the project's own socket stream, and a log recorder.

#include <utility>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ext_server/connection_guard.h"
#include "ext_server/listener.h"
#include "common/log.h"
#include "platform/socket_stream.h"
#include "platform/tcp_socket.h"
#include "support/log_capture.h"

namespace tolvin::testing {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

// Every record of the whole test process, at level Debug.
class RecordingLog {
 public:
  static RecordingLog& instance() {
    static RecordingLog* log = new RecordingLog;
    return *log;
  }

  std::size_t count(std::string_view line) const {
    std::size_t n = 0;
    for (const auto& l : capture_.lines())
      if (l == line) ++n;
    return n;
  }
  std::size_t count_containing(std::string_view part) const {
    std::size_t n = 0;
    for (const auto& l : capture_.lines())
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }

 private:
  RecordingLog() : capture_(LevelFilter::Debug) {}
  LogCapture capture_;
};

inline constexpr std::string_view kTarget = "tolvin_player_lib::ext_server";

inline std::string debug_line(std::string_view message) {
  return "DEBUG " + std::string(kTarget) + ": " + std::string(message);
}
inline std::string info_line(std::string_view message) {
  return "INFO " + std::string(kTarget) + ": " + std::string(message);
}

// Polls until the condition holds or the time is up; never asserts on speed.
template <typename F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline std::uint16_t free_loopback_port() {
  auto probe = platform::TcpListener::bind_loopback(0, 1);
  EXPECT_TRUE(probe.has_value());
  return probe ? probe.value().local_port().value_or(0) : 0;
}

// A listener thread of its own, left running like the program's.
struct BridgeServer {
  explicit BridgeServer(std::string token_text = "secret-token", BridgeTimeouts timeouts = {}) {
    RecordingLog::instance();
    token = std::make_shared<Locked<std::string>>(token_text);
    auto [tx, receiver] = channel<MediaUpdate>();
    rx = std::move(receiver);
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
      std::uint16_t candidate = free_loopback_port();
      std::thread(run_extension_bridge, tx, token, candidate, timeouts).detach();
      auto listening = info_line(fmt::format("extension bridge listening on 127.0.0.1:{}", candidate));
      auto failed = fmt::format("extension bridge cannot bind 127.0.0.1:{}:", candidate);
      eventually([&] { return RecordingLog::instance().count(listening) + RecordingLog::instance().count_containing(failed) > 0; });
      if (RecordingLog::instance().count(listening) > 0) port = candidate;
    }
    EXPECT_NE(port, 0);
  }

  std::shared_ptr<Locked<std::string>> token;
  Receiver<MediaUpdate> rx;
  std::uint16_t port = 0;
};

inline constexpr std::chrono::seconds kClientTimeout{10};

inline platform::TcpSocket connect_raw(std::uint16_t port) {
  auto socket = platform::TcpSocket::connect_loopback(port);
  EXPECT_TRUE(socket.has_value()) << (socket ? "" : socket.error());
  if (!socket) return {};
  (void)socket.value().set_receive_timeout(kClientTimeout);
  return std::move(socket).value();
}

// Everything the peer sends until it closes (or the client time-out).
inline std::string read_to_end(platform::TcpSocket& socket, boost::system::error_code* last = nullptr) {
  std::string out;
  char buf[4096];
  boost::system::error_code ec;
  for (;;) {
    std::size_t n = socket.receive(buf, sizeof buf, ec);
    if (ec) break;
    out.append(buf, n);
  }
  if (last) *last = ec;
  return out;
}

class WsClient {
 public:
  explicit WsClient(std::uint16_t port) : socket_(connect_raw(port)), ws_(socket_) {
    ws_.read_message_max(1 << 20);
  }

  // The peer text the server logs for this client.
  std::string peer() const { return fmt::format("127.0.0.1:{}", socket_.local_port().value_or(0)); }

  beast::error_code handshake(std::optional<std::string> origin = std::nullopt) {
    if (origin) {
      ws_.set_option(websocket::stream_base::decorator(
          [o = *origin](websocket::request_type& req) { req.set(http::field::origin, o); }));
    }
    beast::error_code ec;
    ws_.handshake("127.0.0.1", "/", ec);
    return ec;
  }

  void send_text(std::string_view text) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(text.data(), text.size()));
  }
  void send_binary(std::string_view data) {
    ws_.binary(true);
    ws_.write(boost::asio::buffer(data.data(), data.size()));
  }
  void ping_frame() { ws_.ping({}); }

  // The next text message, or nothing with the read error in `error`.
  std::optional<std::string> read_text(beast::error_code* error = nullptr) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (error) *error = ec;
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  // Handshake plus the token message; true when the server said ok.
  bool authenticate(std::string_view token) {
    if (handshake()) return false;
    send_text(fmt::format(R"({{"token":"{}"}})", token));
    return read_text() == R"({"type":"ok"})";
  }

  websocket::stream<platform::SocketStream>& ws() { return ws_; }
  platform::TcpSocket& socket() { return socket_; }

 private:
  platform::TcpSocket socket_;
  websocket::stream<platform::SocketStream> ws_;
};

// Every bridge connection of the previous test has ended.
inline bool all_slots_free() {
  return eventually([] { return bridge_connection_count.load() == 0; });
}

inline void send_all(platform::TcpSocket& socket, std::string_view bytes) {
  platform::ConstChunk chunk{bytes.data(), bytes.size()};
  boost::system::error_code ec;
  ASSERT_EQ(socket.send(&chunk, 1, ec), bytes.size()) << ec.message();
}

// A valid upgrade request without its closing blank line, so tests can add headers.
inline constexpr std::string_view kUpgradeHead =
    "GET /any/path?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";

inline constexpr std::uint8_t kTextFrame = 0x1;
inline constexpr std::uint8_t kPingFrame = 0x9;

// One final client frame, masked as RFC 6455 requires, for tests that write raw bytes.
inline std::string client_frame(std::uint8_t opcode, std::string_view payload) {
  const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  }
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

// An unmasked final text frame as the server writes it (payload under 126 bytes).
inline std::string server_text_frame(std::string_view payload) {
  return std::string{static_cast<char>(0x81), static_cast<char>(payload.size())} + std::string(payload);
}

// Every test leaves no connection behind.
class BridgeTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(all_slots_free()) << "a connection still holds its slot"; }
  RecordingLog& log = RecordingLog::instance();
};

}  // namespace tolvin::testing
