/*
 * Checks that the bridge treats the first WebSocket frame after the upgrade as the authentication.
 * A text message is accepted only when it is a JSON object whose token string equals the server's,
 * with other keys ignored; any other text gets the bad-token error and the connection ends. A
 * first frame that is binary, a control frame or oversized ends the connection with no bytes sent
 * back. The last test replaces the shared token and shows that only new connections are checked
 * against it.
 */
#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "ext_server/connection.h"

namespace tolvin::testing {
namespace {

constexpr std::string_view kToken = "0123456789abcdef";
// The reply to every rejected text message, whatever the reason.
constexpr std::string_view kBadToken = R"({"type":"error","message":"bad token"})";

struct FirstTextCase {
  const char* name;
  std::string message;
  bool accepted;
};

void PrintTo(const FirstTextCase& c, std::ostream* os) { *os << c.name; }

class FirstTextMessage : public BridgeTest, public ::testing::WithParamInterface<FirstTextCase> {};

TEST_P(FirstTextMessage, IsTheAuthentication) {
  BridgeServer server{std::string(kToken)};
  WsClient client(server.port);
  // handshake() returns the error code, so false means the upgrade succeeded.
  ASSERT_FALSE(client.handshake());
  client.send_text(GetParam().message);
  beast::error_code ec;
  auto reply = client.read_text(&ec);
  if (GetParam().accepted) {
    EXPECT_EQ(reply, R"({"type":"ok"})");
    EXPECT_TRUE(eventually(
        [&] { return log.count(info_line(fmt::format("extension bridge: {} authenticated", client.peer()))) == 1; }));
    return;
  }
  EXPECT_EQ(reply, kBadToken);
  // After the error reply the next read fails, since the bridge ends the connection.
  EXPECT_EQ(client.read_text(&ec), std::nullopt) << "the connection must end after a bad token";
  EXPECT_TRUE(eventually(
      [&] { return log.count(debug_line(fmt::format("extension bridge auth failed from {}", client.peer()))) == 1; }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstTextMessage,
    ::testing::Values(
        FirstTextCase{"right_token_with_other_keys", R"({"v":2,"token":"0123456789abcdef","x":[1]})", true},
        FirstTextCase{"wrong_token_of_the_same_length", R"({"token":"0123456789abcdeF"})", false},
        FirstTextCase{"token_of_another_length", R"({"token":"0123456789abcdef0"})", false},
        FirstTextCase{"empty_token", R"({"token":""})", false},
        FirstTextCase{"token_not_a_string", R"({"token":123})", false},
        FirstTextCase{"ping_before_authentication", R"({"type":"ping"})", false},
        FirstTextCase{"not_an_object", R"(["0123456789abcdef"])", false},
        FirstTextCase{"not_json", "token=0123456789abcdef", false}),
    [](const auto& info) { return std::string(info.param.name); });

enum class FirstFrame { BinaryToken, PingFrame, PongFrame, Oversized };

class NonTextFirstFrame : public BridgeTest, public ::testing::WithParamInterface<FirstFrame> {};

// Nothing is sent back, not even the library's own pong or failure close frame.
TEST_P(NonTextFirstFrame, EndsTheConnectionWithoutAnAnswer) {
  BridgeServer server{std::string(kToken)};
  WsClient client(server.port);
  ASSERT_FALSE(client.handshake());
  // Doubled braces are fmt's escape for literal braces in the JSON.
  std::string token_message = fmt::format(R"({{"token":"{}"}})", kToken);
  switch (GetParam()) {
    case FirstFrame::BinaryToken: client.send_binary(token_message); break;
    case FirstFrame::PingFrame: client.ping_frame(); break;
    case FirstFrame::PongFrame:
      // Even with the right token right behind it.
      client.ws().pong({});
      client.send_text(token_message);
      break;
    // One byte longer than MAX_BRIDGE_MESSAGE_BYTES.
    case FirstFrame::Oversized: client.send_text(std::string(MAX_BRIDGE_MESSAGE_BYTES + 1, ' ')); break;
  }
  boost::system::error_code end;
  // read_to_end reads raw bytes below the WebSocket layer, so any pong or close frame the server
  // wrote would show up here.
  EXPECT_EQ(read_to_end(client.socket(), &end), "");
  // A reset instead of an orderly end when the server closed with our token still unread.
  EXPECT_TRUE(end == boost::asio::error::eof || end == boost::asio::error::connection_reset) << end.message();
  EXPECT_TRUE(eventually([&] {
    return log.count(debug_line(fmt::format("extension bridge: first frame from {} was not auth", client.peer()))) ==
           1;
  }));
}

INSTANTIATE_TEST_SUITE_P(Frames, NonTextFirstFrame,
                         ::testing::Values(FirstFrame::BinaryToken, FirstFrame::PingFrame, FirstFrame::PongFrame,
                                           FirstFrame::Oversized),
                         [](const auto& info) {
                           switch (info.param) {
                             case FirstFrame::BinaryToken: return "binary_token";
                             case FirstFrame::PingFrame: return "ping_frame";
                             case FirstFrame::PongFrame: return "pong_frame";
                             case FirstFrame::Oversized: return "oversized_text";
                           }
                           // Reached only if the parameter holds a value outside the four
                           // enumerators.
                           return "unknown";
                         });

TEST_F(BridgeTest, CloseFrameBeforeAuthenticationIsNotAnswered) {
  BridgeServer server{std::string(kToken)};
  WsClient client(server.port);
  ASSERT_FALSE(client.handshake());
  beast::error_code ec;
  // Beast's close sends a close frame and then waits for the peer's own close frame.
  client.ws().close(websocket::close_code::normal, ec);
  // A completed closing handshake would report success.
  EXPECT_TRUE(ec);
  EXPECT_TRUE(eventually([&] {
    return log.count(debug_line(fmt::format("extension bridge: first frame from {} was not auth", client.peer()))) ==
           1;
  }));
}

TEST_F(BridgeTest, RegeneratedTokenRefusesNewConnectionsWhileOpenOnesStay) {
  BridgeServer server{"old-token"};
  WsClient before(server.port);
  ASSERT_TRUE(before.authenticate("old-token"));

  // Writes through the same shared object that was passed to the listener thread.
  server.token->set("new-token");

  WsClient with_old(server.port);
  ASSERT_FALSE(with_old.handshake());
  with_old.send_text(R"({"token":"old-token"})");
  EXPECT_EQ(with_old.read_text(), kBadToken);

  WsClient with_new(server.port);
  EXPECT_TRUE(with_new.authenticate("new-token"));

  // The connection authenticated with the old token still delivers updates after the change.
  before.send_text(R"({"type":"update","payload":{"host":"vk.com","title":"still here"}})");
  auto got = server.rx.recv_timeout(std::chrono::seconds(10));
  ASSERT_EQ(got.status, RecvStatus::Ok);
  // The update message arrives as a MediaUpdateUpsert carrying the payload's title.
  auto* upsert = std::get_if<MediaUpdateUpsert>(&*got.value);
  ASSERT_NE(upsert, nullptr);
  EXPECT_EQ(upsert->session.title, "still here");
}

}  // namespace
}  // namespace tolvin::testing
