/*
 * Drives authenticated bridge connections and checks the replies, the updates on server.rx and the
 * log lines. Text pongs are ordered against pong control frames to show which messages were
 * answered. Updates are read in arrival order, so each test sends them in the order it expects to
 * receive them.
 */
#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "ext_server/connection.h"

namespace tolvin::testing {
namespace {

constexpr std::string_view kPong = R"({"type":"pong"})";

// Counts pong frames, so a text reply can be placed against a WebSocket ping.
struct PongFrames {
  explicit PongFrames(WsClient& client) {
    // Beast calls this handler only while a read is in progress, so seen changes only inside
    // read_text; the lambda captures this, so the object must not move while reads run.
    client.ws().control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++seen;
    });
  }
  int seen = 0;
};

MediaSession next_upsert(Receiver<MediaUpdate>& rx) {
  auto got = rx.recv_timeout(std::chrono::seconds(10));
  EXPECT_EQ(got.status, RecvStatus::Ok);
  // On a failed or wrong-kind receive, the failed check is recorded and an empty session is
  // returned, so callers fail on their comparisons instead of dereferencing nothing.
  if (got.status != RecvStatus::Ok) return {};
  auto* upsert = std::get_if<MediaUpdateUpsert>(&*got.value);
  EXPECT_NE(upsert, nullptr);
  return upsert ? upsert->session : MediaSession{};
}

TEST_F(BridgeTest, PingIsAnsweredCaseSensitivelyAndOtherTextIsIgnored) {
  BridgeServer server;
  WsClient client(server.port);
  ASSERT_TRUE(client.authenticate("secret-token"));
  PongFrames frames(client);

  // Only an exact lower-case ping string under type, in a text frame, is answered; changed case,
  // padding, a number, another key, an array, bare text and a pong all go unanswered.
  for (std::string_view ignored : {R"({"type":"PING"})", R"({"type":"ping "})", R"({"type":5})", R"({"kind":"ping"})",
                                   R"(["ping"])", "ping", R"({"type":"pong"})"})
    client.send_text(ignored);
  // This is ping text sent in a binary frame, which is also ignored.
  client.send_binary(R"({"type":"ping"})");
  client.ping_frame();
  client.send_text(R"({"type":"ping"})");
  // Extra keys beside type do not stop the reply.
  client.send_text(R"({"type":"ping","at":123})");

  // Had any ignored message been answered, its reply would come before the pong frame.
  EXPECT_EQ(client.read_text(), kPong);
  EXPECT_EQ(frames.seen, 1);
  EXPECT_EQ(client.read_text(), kPong);
}

TEST_F(BridgeTest, ASecondTokenMessageIsIgnoredAndTheConnectionStaysAuthenticated) {
  BridgeServer server;
  WsClient client(server.port);
  ASSERT_TRUE(client.authenticate("secret-token"));
  PongFrames frames(client);

  // Further token messages after authentication, right or wrong, are neither answered nor fatal;
  // the update after them still goes through.
  client.send_text(R"({"token":"secret-token"})");
  client.send_text(R"({"token":"wrong"})");
  client.ping_frame();
  client.send_text(R"({"type":"ping"})");
  EXPECT_EQ(client.read_text(), kPong);
  EXPECT_EQ(frames.seen, 1);

  client.send_text(R"({"type":"update","payload":{"host":"soundcloud.com","artist":"a"}})");
  EXPECT_EQ(next_upsert(server.rx).session_id, "ext:SoundCloud");
}

TEST_F(BridgeTest, UpdatesReachTheChannelAndRejectedOnesSendNothing) {
  const auto youtube_line =
      debug_line(R"(ext update: source=YouTube Music title=Some("a \"b\"") artist=None artwork=false)");
  const auto spotify_line = debug_line(R"(ext update: source=Spotify title=Some("c") artist=None artwork=true)");
  // The log is shared across tests, so its counts are taken as baselines before this server
  // starts.
  const auto youtube_before = log.count(youtube_line);
  const auto spotify_before = log.count(spotify_line);
  BridgeServer server;
  WsClient client(server.port);
  ASSERT_TRUE(client.authenticate("secret-token"));

  // The first two updates are rejected, one with no payload and one with only an album, which
  // gives the two rejected lines checked below.
  client.send_text(R"({"type":"update"})");
  client.send_text(R"({"type":"update","payload":{"host":"music.youtube.com","album":"only"}})");
  client.send_text(R"({"type":"update","payload":{"host":"music.youtube.com","title":"a \"b\""}})");
  client.send_text(R"({"type":"update","payload":{"host":"open.spotify.com","title":"c",
                       "artworkUrl":"https://i.scdn.co/image/1","playing":true}})");
  // A change of player id sends a removal of the previous id before the new upsert.
  EXPECT_EQ(next_upsert(server.rx).session_id, "ext:YouTube Music");
  auto removed = server.rx.recv_timeout(std::chrono::seconds(10));
  ASSERT_EQ(removed.status, RecvStatus::Ok);
  ASSERT_TRUE(std::holds_alternative<MediaUpdateRemoved>(*removed.value));
  EXPECT_EQ(std::get<MediaUpdateRemoved>(*removed.value).session_id, "ext:YouTube Music");
  auto spotify = next_upsert(server.rx);
  EXPECT_EQ(spotify.session_id, "ext:Spotify");
  EXPECT_EQ(spotify.playback_state, PlaybackState::Playing);

  auto rejected = debug_line(
      fmt::format("ext update from {}: payload rejected (no host/title/artist)", client.peer()));
  EXPECT_EQ(log.count(rejected), 2u);
  EXPECT_EQ(log.count(youtube_line), youtube_before + 1);
  EXPECT_EQ(log.count(spotify_line), spotify_before + 1);
}

TEST_F(BridgeTest, MessageLimitIs65536BytesAfterAuthentication) {
  BridgeServer server;
  WsClient client(server.port);
  ASSERT_TRUE(client.authenticate("secret-token"));

  std::string head = R"({"type":"ping","pad":")";
  // The head is 22 bytes and the closing quote and brace add 2, so padding of
  // MAX_BRIDGE_MESSAGE_BYTES minus 24 makes the text exactly the limit.
  std::string largest = head + std::string(MAX_BRIDGE_MESSAGE_BYTES - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(largest.size(), MAX_BRIDGE_MESSAGE_BYTES);
  client.send_text(largest);
  EXPECT_EQ(client.read_text(), kPong);

  // One byte over the limit ends the connection, with a read-ended line and a disconnect line in
  // the log.
  client.send_text(largest + " ");
  beast::error_code ec;
  EXPECT_EQ(client.read_text(&ec), std::nullopt);
  EXPECT_TRUE(ec);
  EXPECT_TRUE(eventually([&] {
    return log.count_containing(fmt::format("extension bridge read from {} ended: ", client.peer())) == 1 &&
           log.count(info_line(fmt::format("extension bridge: {} disconnected", client.peer()))) == 1;
  }));
}

TEST_F(BridgeTest, DeeplyNestedJsonEndsNothing) {
  BridgeServer server;
  WsClient client(server.port);
  ASSERT_TRUE(client.authenticate("secret-token"));
  // Half the limit of brackets opens and closes that many nested arrays, and the next text is a
  // full limit of unclosed braces; neither stops the later ping from being answered.
  client.send_text(std::string(MAX_BRIDGE_MESSAGE_BYTES / 2, '[') + std::string(MAX_BRIDGE_MESSAGE_BYTES / 2, ']'));
  client.send_text(std::string(MAX_BRIDGE_MESSAGE_BYTES, '{'));
  client.send_text(R"({"type":"ping"})");
  EXPECT_EQ(client.read_text(), kPong);
}

TEST_F(BridgeTest, IdleAuthenticatedConnectionEndsUnlessKeptAlive) {
  BridgeTimeouts shortened;
  // Each message received restarts the 1000 ms post-auth time-out; once pings stop, the idle
  // connection ends with EOF and a timeout log line.
  shortened.post_auth = std::chrono::milliseconds(1000);
  BridgeServer server("secret-token", shortened);
  WsClient client(server.port);
  ASSERT_TRUE(client.authenticate("secret-token"));

  // Pings a fifth of the time-out apart keep it open well past the time-out.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.send_text(R"({"type":"ping"})");
    ASSERT_EQ(client.read_text(), kPong) << "round " << i;
  }

  beast::error_code ec;
  EXPECT_EQ(client.read_text(&ec), std::nullopt);
  EXPECT_EQ(ec, boost::asio::error::eof);
  EXPECT_TRUE(eventually([&] {
    return log.count(debug_line(fmt::format("extension bridge read from {} ended: {}", client.peer(),
                                            beast::error_code(beast::error::timeout).message()))) == 1 &&
           log.count(info_line(fmt::format("extension bridge: {} disconnected", client.peer()))) == 1;
  }));
}

TEST_F(BridgeTest, ClosingHandshakeIsCompletedByTheLibrary) {
  BridgeServer server;
  WsClient client(server.port);
  ASSERT_TRUE(client.authenticate("secret-token"));
  beast::error_code ec;
  // The library answers the close frame, and the server logs the read as ended with the closed
  // error.
  client.ws().close(websocket::close_code::normal, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(eventually([&] {
    return log.count(debug_line(fmt::format("extension bridge read from {} ended: {}", client.peer(),
                                            beast::error_code(websocket::error::closed).message()))) == 1;
  }));
}

TEST_F(BridgeTest, ConnectionEndsSilentlyOnceTheStatePumpIsGone) {
  BridgeServer server;
  { auto gone = std::move(server.rx); }
  WsClient client(server.port);
  ASSERT_TRUE(client.authenticate("secret-token"));
  client.send_text(R"({"type":"update","payload":{"host":"vk.com","title":"t"}})");
  beast::error_code ec;
  EXPECT_EQ(client.read_text(&ec), std::nullopt);
  EXPECT_EQ(ec, boost::asio::error::eof);
  // The connection is closed and its slot freed, yet neither the read-ended nor the disconnected
  // line is logged.
  EXPECT_TRUE(all_slots_free());
  EXPECT_EQ(log.count_containing(fmt::format("extension bridge read from {} ended", client.peer())), 0u);
  EXPECT_EQ(log.count_containing(fmt::format("extension bridge: {} disconnected", client.peer())), 0u);
}

}  // namespace
}  // namespace tolvin::testing
