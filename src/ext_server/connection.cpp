#include "ext_server/connection.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "ext_server/update_message.h"
#include "common/log.h"
#include "platform/socket_stream.h"

namespace tolvin {

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

using WebSocket = websocket::stream<platform::SocketStream>;

constexpr std::string_view kTarget = "tolvin_player_lib::ext_server";
constexpr std::string_view kOk = R"({"type":"ok"})";
constexpr std::string_view kBadToken = R"({"type":"error","message":"bad token"})";
constexpr std::string_view kPong = R"({"type":"pong"})";
constexpr std::string_view kOriginRefused = "origin not allowed";

// The checks Beast's accept makes before it answers 101, so that the Origin
// is judged only on a request the library would take. A request failing them
// goes to accept, which writes the library's own answer.
bool is_acceptable_upgrade(const UpgradeRequest& req) {
  if (req.version() != 11 || req.method() != http::verb::get || req.count(http::field::host) == 0) return false;
  auto connection = req.find(http::field::connection);
  if (connection == req.end() || !http::token_list{connection->value()}.exists("upgrade")) return false;
  auto upgrade = req.find(http::field::upgrade);
  if (upgrade == req.end() || !http::token_list{upgrade->value()}.exists("websocket")) return false;
  auto key = req.find(http::field::sec_websocket_key);
  if (key == req.end() || key->value().size() > websocket::detail::sec_ws_key_type::max_size_n) return false;
  auto version = req.find(http::field::sec_websocket_version);
  return version != req.end() && version->value() == "13";
}

// The server handshake; the error text when it did not end in an open WebSocket.
std::optional<std::string> run_handshake(WebSocket& ws) {
  beast::error_code ec;
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  http::read(ws.next_layer(), buffer, parser, ec);
  if (ec) return ec.message();
  const UpgradeRequest& req = parser.get();
  // A client may write its first frames together with the request.
  ws.next_layer().unread(beast::buffers_to_string(buffer.data()));

  if (is_acceptable_upgrade(req) && !check_origin(req)) {
    // Status line and body only: the body ends where the connection does.
    http::response<http::string_body> res{http::status::forbidden, 11};
    res.body() = std::string(kOriginRefused);
    beast::error_code ignored;
    http::write(ws.next_layer(), res, ignored);
    return std::string(kOriginRefused);
  }
  ws.accept(req, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

beast::error_code send_text(WebSocket& ws, std::string_view text) {
  beast::error_code ec;
  ws.text(true);
  ws.write(boost::asio::buffer(text.data(), text.size()), ec);
  return ec;
}

enum class FirstMessage { Authenticated, BadToken, NotAuth };

FirstMessage read_authentication(WebSocket& ws, std::string_view expected) {
  // Before authentication a control frame ends the connection unanswered, and
  // nothing the library would send on its own (pong, close, failure close) goes out.
  bool control_frame = false;
  ws.control_callback([&](websocket::frame_type, beast::string_view) {
    control_frame = true;
    ws.next_layer().stop_reads();
  });
  ws.next_layer().hold_writes(true);
  beast::flat_buffer buffer;
  beast::error_code ec;
  ws.read(buffer, ec);
  ws.next_layer().hold_writes(false);
  ws.control_callback();

  if (ec || control_frame || !ws.got_text()) return FirstMessage::NotAuth;
  auto message = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
  if (!message.is_object()) return FirstMessage::BadToken;
  auto token = message.find("token");
  if (token == message.end() || !token->is_string()) return FirstMessage::BadToken;
  return tokens_match(token->get_ref<const std::string&>(), expected) ? FirstMessage::Authenticated
                                                                       : FirstMessage::BadToken;
}

void log_end(const std::string& peer, const beast::error_code& ec) {
  TP_LOG_DEBUG(kTarget, "extension bridge read from {} ended: {}", peer, ec.message());
  TP_LOG_INFO(kTarget, "extension bridge: {} disconnected", peer);
}

// The authenticated message loop; returns when the connection is over.
void serve_messages(WebSocket& ws, BridgeConnectionGuard& guard, const std::string& peer) {
  std::optional<std::string> last_session_id;
  beast::flat_buffer buffer;
  for (;;) {
    buffer.consume(buffer.size());
    beast::error_code ec;
    ws.read(buffer, ec);
    if (ec) return log_end(peer, ec);
    if (!ws.got_text()) continue;
    auto message = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (!message.is_object()) continue;
    auto type = message.find("type");
    if (type == message.end() || !type->is_string()) continue;
    const auto& name = type->get_ref<const std::string&>();
    if (name == "ping") {
      // A client that does not read its pongs would otherwise hold its slot
      // for good; the send's time-out ends it like a failed read.
      if (auto failed = send_text(ws, kPong)) return log_end(peer, failed);
    } else if (name == "update") {
      if (!apply_update_message(message, peer, guard.sender(), last_session_id)) return;
    }
  }
}

}  // namespace

bool check_origin(const UpgradeRequest& request) {
  auto it = request.find(http::field::origin);
  if (it == request.end()) return true;
  std::string_view origin(it->value().data(), it->value().size());
  if (origin.empty()) return true;
  for (unsigned char c : origin)
    if ((c < 0x20 || c > 0x7E) && c != '\t') return true;  // not a readable value: treated as absent
  for (std::string_view prefix : ALLOWED_ORIGIN_PREFIXES)
    if (origin.starts_with(prefix)) return true;
  return false;
}

bool tokens_match(std::string_view presented, std::string_view expected) {
  if (presented.size() != expected.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < presented.size(); ++i)
    diff = diff | static_cast<unsigned char>(presented[i] ^ expected[i]);
  return diff == 0;
}

void handle_extension_connection(BridgeConnectionGuard guard, const BridgeTimeouts& timeouts, Instant accepted_at) {
  auto& socket = guard.socket();
  const std::string peer = socket.peer_address().value_or("unknown");
  (void)socket.set_receive_timeout(timeouts.pre_auth);
  (void)socket.set_send_timeout(timeouts.send);
  (void)socket.set_send_buffer(BRIDGE_SEND_BUFFER_BYTES);

  WebSocket ws(socket);
  ws.read_message_max(MAX_BRIDGE_MESSAGE_BYTES);
  // One limit for the request and the token together: a client trickling a
  // byte now and then must not keep its slot.
  ws.next_layer().set_read_deadline(accepted_at + timeouts.pre_auth);

  if (auto error = run_handshake(ws)) {
    TP_LOG_DEBUG(kTarget, "extension bridge handshake from {} rejected: {}", peer, *error);
    return;
  }

  const std::string expected = guard.token().get();

  switch (read_authentication(ws, expected)) {
    case FirstMessage::NotAuth:
      TP_LOG_DEBUG(kTarget, "extension bridge: first frame from {} was not auth", peer);
      return;
    case FirstMessage::BadToken:
      send_text(ws, kBadToken);
      TP_LOG_DEBUG(kTarget, "extension bridge auth failed from {}", peer);
      return;
    case FirstMessage::Authenticated:
      send_text(ws, kOk);
      break;
  }

  ws.next_layer().set_read_deadline(std::nullopt);
  (void)socket.set_receive_timeout(timeouts.post_auth);
  TP_LOG_INFO(kTarget, "extension bridge: {} authenticated", peer);
  serve_messages(ws, guard, peer);
}

}  // namespace tolvin
