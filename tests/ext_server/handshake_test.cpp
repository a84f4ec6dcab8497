/*
 * Checks the extension bridge's WebSocket handshake. check_origin and tokens_match are called
 * directly; BridgeServer is then driven over real sockets through WsClient or raw connections. The
 * tests show four rules: a refused Origin gets a bare 403 and one debug line; an accepted Origin
 * still needs the right token; the library refuses malformed upgrades before any Origin check; and
 * silent peers are dropped by the pre-auth time-out.
 */
#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "ext_server/connection.h"

namespace tolvin::testing {
namespace {

UpgradeRequest request_with_origin(std::optional<std::string> origin) {
  // Version 11 is Beast's encoding of HTTP/1.1; with no origin given, the request carries no
  // Origin header at all.
  UpgradeRequest req{http::verb::get, "/", 11};
  if (origin) req.set(http::field::origin, *origin);
  return req;
}

TEST(CheckOrigin, AcceptsOnlyExtensionSchemesOrNoUsableOrigin) {
  struct Case {
    std::optional<std::string> origin;
    bool accepted;
  };
  // Accepted: no header, an empty one, an unreadable one, or a value starting with one of the
  // lower-case extension schemes, even with nothing after it. Refused: other schemes, upper-case
  // or malformed prefixes, the literal null, and a scheme found later in the value.
  const Case cases[] = {
      {std::nullopt, true},
      {"", true},
      {"chrome-extension://", true},
      {"chrome-extension://abcdefghijklmnop", true},
      {"moz-extension://0b1c-uuid", true},
      {"safari-web-extension://id", true},
      {"edge-extension://id", true},
      {"https://\xC3\xA9xample.com", true},  // not a readable value: counts as no Origin
      {"https://example.com", false},
      {"CHROME-EXTENSION://abcdefghijklmnop", false},
      {"chrome-extension:/x", false},
      {"null", false},
      {"https://a\tchrome-extension://", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_origin(request_with_origin(c.origin)), c.accepted) << c.origin.value_or("<none>");

  // Only the first Origin header counts.
  auto req = request_with_origin("https://example.com");
  // insert appends a second Origin header where set would replace it, so the refusal shows that
  // check_origin judges only the first.
  req.insert(http::field::origin, "chrome-extension://x");
  EXPECT_FALSE(check_origin(req));
}

TEST(TokensMatch, ComparesWholeRawBytes) {
  EXPECT_TRUE(tokens_match("abc123", "abc123"));
  EXPECT_TRUE(tokens_match("", ""));
  EXPECT_FALSE(tokens_match("abc124", "abc123"));
  EXPECT_FALSE(tokens_match("Abc123", "abc123"));
  EXPECT_FALSE(tokens_match("abc12", "abc123"));
  // The explicit length keeps the trailing NUL byte, so a value equal to the token only up to that
  // NUL still fails.
  EXPECT_FALSE(tokens_match(std::string("abc\0", 4), "abc"));
}

struct OriginCase {
  const char* name;
  std::optional<std::string> origin;
  bool upgraded;
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.name; }

class OriginOverTheWire : public BridgeTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(OriginOverTheWire, RefusesWebPagesAndStillDemandsTheToken) {
  BridgeServer server;
  WsClient client(server.port);
  // A refused handshake must end in upgrade_declined with exactly one log line naming the peer; an
  // accepted one must still answer a wrong token with the error message.
  auto ec = client.handshake(GetParam().origin);
  if (!GetParam().upgraded) {
    EXPECT_EQ(ec, websocket::error::upgrade_declined);
    EXPECT_TRUE(eventually([&] {
      return log.count(debug_line(fmt::format("extension bridge handshake from {} rejected: origin not allowed",
                                              client.peer()))) == 1;
    }));
    return;
  }
  ASSERT_FALSE(ec) << ec.message();
  client.send_text(R"({"token":"wrong"})");
  EXPECT_EQ(client.read_text(), R"({"type":"error","message":"bad token"})");
}

INSTANTIATE_TEST_SUITE_P(Cases, OriginOverTheWire,
                         ::testing::Values(OriginCase{"none", std::nullopt, true}, OriginCase{"empty", "", true},
                                           OriginCase{"chrome_prefix_alone", "chrome-extension://", true},
                                           OriginCase{"firefox", "moz-extension://abc", true},
                                           OriginCase{"web_page", "https://example.com", false},
                                           OriginCase{"capitals", "CHROME-EXTENSION://abc", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, RefusedOriginGetsBare403WithItsBody) {
  BridgeServer server;
  auto socket = connect_raw(server.port);
  // A raw request shows the exact refusal bytes: status line, no headers, the reason as body, then
  // the server closes the socket.
  send_all(socket, std::string(kUpgradeHead) + "Origin: https://music.youtube.com\r\n\r\n");
  boost::system::error_code end;
  EXPECT_EQ(read_to_end(socket, &end), "HTTP/1.1 403 Forbidden\r\n\r\norigin not allowed");
  EXPECT_EQ(end, boost::asio::error::eof);
}

TEST_F(BridgeTest, AcceptedUpgradeIsTheLibrarysPlain101) {
  BridgeServer server;
  auto socket = connect_raw(server.port);
  send_all(socket, std::string(kUpgradeHead) + "Origin: chrome-extension://abc\r\n\r\n");
  std::string head;
  char c;
  boost::system::error_code ec;
  while (!head.ends_with("\r\n\r\n") && socket.receive(&c, 1, ec) == 1) head += c;
  EXPECT_TRUE(head.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << head;
  // The accept value follows from the key sent in kUpgradeHead; the absent headers show that no
  // subprotocol or extension was negotiated.
  EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Sec-WebSocket-Protocol"), std::string::npos);
  EXPECT_EQ(head.find("Sec-WebSocket-Extensions"), std::string::npos);
}

TEST_F(BridgeTest, InvalidUpgradeIsAnsweredByTheLibraryBeforeTheOriginIsJudged) {
  BridgeServer server;
  auto socket = connect_raw(server.port);
  // The server sees this socket's local port as the peer's port, so the log line is keyed by it.
  auto peer = fmt::format("127.0.0.1:{}", socket.local_port().value_or(0));
  send_all(socket, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://example.com\r\n\r\n");
  EXPECT_TRUE(read_to_end(socket).starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_TRUE(eventually([&] {
    return log.count_containing(fmt::format("extension bridge handshake from {} rejected: ", peer)) == 1;
  }));
  // A rejection line exists but not the origin one, so the Origin was never judged.
  EXPECT_EQ(log.count(debug_line(fmt::format("extension bridge handshake from {} rejected: origin not allowed", peer))),
            0u);
}

TEST_F(BridgeTest, SilentClientsAreDroppedAfterThePreAuthTimeOut) {
  BridgeTimeouts shortened;
  shortened.pre_auth = std::chrono::milliseconds(300);
  // A 300 ms pre-auth limit covers both the upgrade itself and the wait for the first frame after
  // it.
  BridgeServer server("secret-token", shortened);

  // Never completes the handshake.
  auto raw = connect_raw(server.port);
  auto raw_peer = fmt::format("127.0.0.1:{}", raw.local_port().value_or(0));
  boost::system::error_code end;
  EXPECT_EQ(read_to_end(raw, &end), "");
  EXPECT_EQ(end, boost::asio::error::eof) << "the client's own time-out fired first";
  EXPECT_TRUE(eventually([&] {
    return log.count(debug_line(fmt::format("extension bridge handshake from {} rejected: {}", raw_peer,
                                            beast::error_code(beast::error::timeout).message()))) == 1;
  }));

  // Completes the handshake, then says nothing.
  WsClient client(server.port);
  ASSERT_FALSE(client.handshake());
  beast::error_code ec;
  // The upgraded client also gets EOF, and the log records that its first frame never arrived as
  // auth.
  EXPECT_EQ(client.read_text(&ec), std::nullopt);
  EXPECT_EQ(ec, boost::asio::error::eof);
  EXPECT_TRUE(eventually([&] {
    return log.count(debug_line(fmt::format("extension bridge: first frame from {} was not auth", client.peer()))) ==
           1;
  }));
}

}  // namespace
}  // namespace tolvin::testing
