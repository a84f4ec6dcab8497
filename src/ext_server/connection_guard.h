#pragma once

// The slot count of the extension bridge and the guard that gives a slot back.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/tcp_socket.h"
#include "state/app_state.h"
#include "state/channel.h"
#include "state/media_session.h"

namespace tolvin {

// Connections holding a slot: raised by the listener per accepted socket,
// lowered when that socket is refused or its guard is released.
extern std::atomic<std::uint64_t> bridge_connection_count;

inline constexpr std::uint64_t MAX_BRIDGE_CONNECTIONS = 8;

// What a connection thread owns alone. Destroying it gives the slot back
// (exactly once: a moved-from guard holds nothing), closes the socket if it is
// still open, and drops the token handle and the sender.
class BridgeConnectionGuard {
 public:
  // Takes over a slot already counted in bridge_connection_count.
  BridgeConnectionGuard(Sender<MediaUpdate> sender, platform::TcpSocket socket,
                        std::shared_ptr<Locked<std::string>> token);
  BridgeConnectionGuard(BridgeConnectionGuard&& other) noexcept;
  BridgeConnectionGuard& operator=(BridgeConnectionGuard&&) = delete;
  BridgeConnectionGuard(const BridgeConnectionGuard&) = delete;
  BridgeConnectionGuard& operator=(const BridgeConnectionGuard&) = delete;
  ~BridgeConnectionGuard();

  Sender<MediaUpdate>& sender() { return sender_; }
  platform::TcpSocket& socket() { return socket_; }
  Locked<std::string>& token() { return *token_; }

 private:
  Sender<MediaUpdate> sender_;
  platform::TcpSocket socket_;
  std::shared_ptr<Locked<std::string>> token_;
  bool holds_slot_ = true;
};

}  // namespace tolvin
