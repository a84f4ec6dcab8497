#pragma once

// The extension bridge listener: 127.0.0.1 only, one thread per admitted
// connection, at most MAX_BRIDGE_CONNECTIONS at once.

#include <cstdint>
#include <memory>
#include <string>

#include "ext_server/connection.h"
#include "state/app_state.h"
#include "state/channel.h"
#include "state/media_session.h"

namespace tolvin {

inline constexpr int BRIDGE_LISTEN_BACKLOG = 128;

// Body of the listener thread. Returns only when the listening socket cannot
// be set up (logged) or a connection thread cannot be started; otherwise it
// serves for the life of the process.
void run_extension_bridge(Sender<MediaUpdate> sender, std::shared_ptr<Locked<std::string>> token, std::uint16_t port,
                          BridgeTimeouts timeouts = {});

}  // namespace tolvin
