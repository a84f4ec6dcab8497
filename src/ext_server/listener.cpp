#include "ext_server/listener.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log.h"
#include "platform/clock.h"
#include "platform/tcp_socket.h"

namespace tolvin {

namespace {

constexpr std::string_view kTarget = "tolvin_player_lib::ext_server";

// Out of handles the same accept fails again at once; a short pause keeps the
// loop from spinning while the backlog waits.
constexpr std::chrono::milliseconds kExhaustedPause{50};

void connection_thread(BridgeConnectionGuard guard, BridgeTimeouts timeouts, Instant accepted_at) {
  try {
    handle_extension_connection(std::move(guard), timeouts, accepted_at);
  } catch (...) {
    // A failure inside one connection ends only that connection; the guard
    // has been released while unwinding.
  }
}

}  // namespace

void run_extension_bridge(Sender<MediaUpdate> sender, std::shared_ptr<Locked<std::string>> token, std::uint16_t port,
                          BridgeTimeouts timeouts) {
  auto listener = platform::TcpListener::bind_loopback(port, BRIDGE_LISTEN_BACKLOG);
  if (!listener) {
    TP_LOG_ERROR(kTarget, "extension bridge cannot bind 127.0.0.1:{}: {}", port, listener.error());
    return;
  }
  TP_LOG_INFO(kTarget, "extension bridge listening on 127.0.0.1:{}", port);

  for (;;) {
    auto accepted = listener.value().accept();
    const Instant accepted_at = monotonic_now();
    if (!accepted.socket) {
      if (accepted.resource_exhausted) std::this_thread::sleep_for(kExhaustedPause);
      continue;
    }
    std::uint64_t previous = bridge_connection_count.fetch_add(1, std::memory_order_seq_cst);
    if (previous >= MAX_BRIDGE_CONNECTIONS) {
      bridge_connection_count.fetch_sub(1, std::memory_order_seq_cst);
      TP_LOG_DEBUG(kTarget, "extension bridge: too many connections, dropping one");
      accepted.socket->close();
      continue;
    }
    BridgeConnectionGuard guard(sender, std::move(*accepted.socket), token);
    try {
      std::thread(connection_thread, std::move(guard), timeouts, accepted_at).detach();
    } catch (const std::system_error&) {
      // The thread's copy of the guard was destroyed with it, giving the slot
      // back; the listener, the sender and the token handle go with this return.
      return;
    }
  }
}

}  // namespace tolvin
