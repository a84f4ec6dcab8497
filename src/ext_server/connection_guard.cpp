/*
 * Gives each admitted connection a single owner of its slot, socket, token handle and sender.
 * Whichever guard still holds the slot when it is destroyed returns it, exactly once.
 */
#include "ext_server/connection_guard.h"

#include <utility>

namespace tolvin {

std::atomic<std::uint64_t> bridge_connection_count{0};

BridgeConnectionGuard::BridgeConnectionGuard(Sender<MediaUpdate> sender, platform::TcpSocket socket,
                                             std::shared_ptr<Locked<std::string>> token)
    : sender_(std::move(sender)), socket_(std::move(socket)), token_(std::move(token)) {}

// std::exchange leaves the source with holds_slot_ false, so its destructor skips the decrement.
BridgeConnectionGuard::BridgeConnectionGuard(BridgeConnectionGuard&& other) noexcept
    : sender_(std::move(other.sender_)),
      socket_(std::move(other.socket_)),
      token_(std::move(other.token_)),
      holds_slot_(std::exchange(other.holds_slot_, false)) {}

BridgeConnectionGuard::~BridgeConnectionGuard() {
  if (holds_slot_) bridge_connection_count.fetch_sub(1, std::memory_order_seq_cst);
  // The members follow: the socket closes, the token handle and the sender drop.
}

}  // namespace tolvin
