#pragma once

// One extension connection: WebSocket upgrade with the Origin check, token
// authentication, then pings and "update" messages until the connection ends.

#include <utility>  // before asio: g++ 12 needs std::exchange declared first

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ext_server/connection_guard.h"
#include "platform/clock.h"

namespace tolvin {

// From accept until the token is accepted: the upgrade request and the
// authentication frame together, however slowly their bytes arrive.
inline constexpr std::uint64_t PRE_AUTH_READ_TIMEOUT_MS = 10000;
inline constexpr std::uint64_t POST_AUTH_READ_TIMEOUT_MS = 120000;
// A message not handed to the system within this long (the client has stopped
// reading) ends the connection.
inline constexpr std::uint64_t BRIDGE_SEND_TIMEOUT_MS = 10000;
// The bridge's own messages are tens of bytes: a client this far behind is not
// reading, and without a cap the system would queue megabytes for it first.
inline constexpr std::size_t BRIDGE_SEND_BUFFER_BYTES = 65536;
inline constexpr std::size_t MAX_BRIDGE_MESSAGE_BYTES = 65536;
inline constexpr std::array<std::string_view, 4> ALLOWED_ORIGIN_PREFIXES = {
    "chrome-extension://", "moz-extension://", "safari-web-extension://", "edge-extension://"};

// Time limits of a connection. Only tests choose other values.
struct BridgeTimeouts {
  std::chrono::milliseconds pre_auth{PRE_AUTH_READ_TIMEOUT_MS};   // one deadline from accept
  std::chrono::milliseconds post_auth{POST_AUTH_READ_TIMEOUT_MS};  // per receive
  std::chrono::milliseconds send{BRIDGE_SEND_TIMEOUT_MS};          // per message sent
};

using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;

// True when the upgrade may go ahead: no usable Origin header, or one that
// starts with a browser-extension scheme (case-sensitive).
bool check_origin(const UpgradeRequest& request);

// Byte comparison whose time does not depend on where the texts differ.
bool tokens_match(std::string_view presented, std::string_view expected);

// Runs the connection to its end; the guard is released on return.
// `accepted_at` starts the handshake deadline.
void handle_extension_connection(BridgeConnectionGuard guard, const BridgeTimeouts& timeouts = {},
                                 Instant accepted_at = monotonic_now());

}  // namespace tolvin
