/*
 * Drives the extension bridge with misbehaving raw-socket clients and checks how each connection
 * ends and what gets logged. Trickling clients split the upgrade request and the token frame into
 * paced pieces, so only their combined time crosses the pre-authentication limit. Flooding clients
 * write pings without ever reading, so the bridge's replies back up until its send timeout ends
 * the connection. Early-frame clients put WebSocket frames in the same write as the upgrade and
 * expect exact answer bytes.
 */
#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "ext_server/connection.h"

namespace tolvin::testing {
namespace {

using std::chrono::milliseconds;

const std::string kToken = "secret-token";
// A masked client text frame of 30 bytes: 2 header bytes, 4 mask bytes and the 24-byte JSON.
const std::string kTokenFrame = client_frame(kTextFrame, R"({"token":"secret-token"})");

// The bridge logs its timeouts with this error text, so the expected lines are built from it.
std::string timed_out_text() { return beast::error_code(beast::error::timeout).message(); }

// The answer's head, read byte by byte so that nothing behind it is consumed.
std::string read_response_head(platform::TcpSocket& socket) {
  std::string head;
  char c;
  boost::system::error_code ec;
  while (!head.ends_with("\r\n\r\n") && socket.receive(&c, 1, ec) == 1) head += c;
  return head;
}

std::string read_exactly(platform::TcpSocket& socket, std::size_t size) {
  std::string out(size, '\0');
  std::size_t got = 0;
  boost::system::error_code ec;
  while (got < size) {
    std::size_t n = socket.receive(out.data() + got, size - got, ec);
    if (ec) break;
    got += n;
  }
  out.resize(got);
  return out;
}

// Sends the bytes in `pieces` parts (0: one byte each) with a pause before
// each; false once the bridge has hung up.
bool trickle(platform::TcpSocket& socket, std::string_view bytes, std::size_t pieces, milliseconds gap) {
  if (pieces == 0) pieces = bytes.size();
  // Rounds up, so there are ceil(size/step) sends, possibly fewer than `pieces`: the 30-byte token
  // frame in 15 pieces gives step 2 and 15 sends, but 10 bytes in 6 pieces gives step 2 and only
  // 5.
  std::size_t step = (bytes.size() + pieces - 1) / pieces;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    std::this_thread::sleep_for(gap);
    platform::ConstChunk chunk{bytes.data() + at, std::min(step, bytes.size() - at)};
    boost::system::error_code ec;
    if (socket.send(&chunk, 1, ec) != chunk.size) return false;
  }
  return true;
}

struct TrickleCase {
  const char* name;
  std::size_t head_pieces;
  std::size_t frame_pieces;
  milliseconds gap;
  bool cut_during_upgrade;
};

void PrintTo(const TrickleCase& c, std::ostream* os) { *os << c.name; }

class TricklingClient : public BridgeTest, public ::testing::WithParamInterface<TrickleCase> {};

// Every pause is far below the limit of 3 s; only the total runs past it
// (the last row: 1.8 s for the upgrade, 2.25 s for the token).
TEST_P(TricklingClient, LosesItsSlotAtOneDeadlineForUpgradeAndToken) {
  const auto& c = GetParam();
  BridgeTimeouts timeouts;
  timeouts.pre_auth = milliseconds(3000);
  BridgeServer server(kToken, timeouts);
  auto socket = connect_raw(server.port);
  // The bridge names a peer by the client's loopback address and local port.
  const auto peer = fmt::format("127.0.0.1:{}", socket.local_port().value_or(0));

  // Skips the head read if the trickle already failed; the head is read byte by byte so any frame
  // behind it is left for read_to_end.
  bool upgraded = trickle(socket, std::string(kUpgradeHead) + "\r\n", c.head_pieces, c.gap) &&
                  read_response_head(socket).starts_with("HTTP/1.1 101 ");
  EXPECT_EQ(upgraded, !c.cut_during_upgrade);
  if (upgraded) (void)trickle(socket, kTokenFrame, c.frame_pieces, c.gap);
  // Any byte here, such as an ok frame, means the late token was answered.
  EXPECT_EQ(read_to_end(socket), "") << "answered past the deadline";

  const auto line =
      c.cut_during_upgrade
          ? debug_line(fmt::format("extension bridge handshake from {} rejected: {}", peer, timed_out_text()))
          : debug_line(fmt::format("extension bridge: first frame from {} was not auth", peer));
  EXPECT_TRUE(eventually([&] { return log.count(line) == 1; })) << line;
}

// Row 1 spends a 50 ms gap per head byte; row 2 sends the 30 token bytes at 150 ms each, 4.5 s;
// row 3 keeps each phase under 3 s but not their sum.
INSTANTIATE_TEST_SUITE_P(
    Cases, TricklingClient,
    ::testing::Values(TrickleCase{"upgrade_one_byte_at_a_time", 0, 1, milliseconds(50), true},
                      TrickleCase{"token_one_byte_at_a_time", 1, 0, milliseconds(150), false},
                      TrickleCase{"each_phase_within_the_limit", 12, 15, milliseconds(150), false}),
    [](const auto& info) { return std::string(info.param.name); });

struct FloodCase {
  const char* name;
  std::string frame;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class FloodingClient : public BridgeTest, public ::testing::WithParamInterface<FloodCase> {};

// The bridge's answers pile up until its send can no longer complete.
TEST_P(FloodingClient, ThatNeverReadsLosesItsSlot) {
  BridgeTimeouts timeouts;
  timeouts.send = milliseconds(300);
  BridgeServer server(kToken, timeouts);
  WsClient client(server.port);
  ASSERT_TRUE(client.authenticate(kToken));
  auto& socket = client.socket();
  // Lets each client send give up after 100 ms once the buffers fill, so the loop keeps checking
  // for a hang-up.
  socket.set_send_timeout(milliseconds(100));

  std::string burst;
  for (int i = 0; i < 256; ++i) burst += GetParam().frame;
  bool hung_up = false;
  std::size_t at = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !hung_up && std::chrono::steady_clock::now() < until;) {
    platform::ConstChunk chunk{burst.data() + at, burst.size() - at};
    boost::system::error_code ec;
    // A partial send resumes at its offset and the modulo wraps only after the burst's last byte,
    // so frames stay whole: with 10-byte frames the burst is 2560 bytes, and 1000 bytes sent from
    // 2000 leave `at` at 440.
    at = (at + socket.send(&chunk, 1, ec)) % burst.size();
    // A client timeout only means the buffers are still full; any other error means the bridge
    // closed.
    hung_up = ec && ec != beast::error::timeout;
  }
  EXPECT_TRUE(hung_up);
  EXPECT_TRUE(eventually([&] {
    return log.count(debug_line(
               fmt::format("extension bridge read from {} ended: {}", client.peer(), timed_out_text()))) == 1 &&
           log.count(info_line(fmt::format("extension bridge: {} disconnected", client.peer()))) == 1;
  }));
}

// One row asks for pong messages, the other for the library's pong control frames.
INSTANTIATE_TEST_SUITE_P(Cases, FloodingClient,
                         ::testing::Values(FloodCase{"ping_messages", client_frame(kTextFrame, R"({"type":"ping"})")},
                                           FloodCase{"ping_frames", client_frame(kPingFrame, "")}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EarlyFrameCase {
  const char* name;
  std::string behind_head;
  std::string answer;
};

void PrintTo(const EarlyFrameCase& c, std::ostream* os) { *os << c.name; }

class FramesInTheUpgradeWrite : public BridgeTest, public ::testing::WithParamInterface<EarlyFrameCase> {};

TEST_P(FramesInTheUpgradeWrite, AreReadAsTheFirstMessages) {
  BridgeServer server(kToken);
  auto socket = connect_raw(server.port);
  // One send, so the frames arrive already buffered behind the request head.
  send_all(socket, std::string(kUpgradeHead) + "\r\n" + GetParam().behind_head);
  EXPECT_TRUE(read_response_head(socket).starts_with("HTTP/1.1 101 "));
  EXPECT_EQ(read_exactly(socket, GetParam().answer.size()), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramesInTheUpgradeWrite,
    ::testing::Values(
        EarlyFrameCase{"token", kTokenFrame, server_text_frame(R"({"type":"ok"})")},
        EarlyFrameCase{"token_and_ping", kTokenFrame + client_frame(kTextFrame, R"({"type":"ping"})"),
                       server_text_frame(R"({"type":"ok"})") + server_text_frame(R"({"type":"pong"})")},
        EarlyFrameCase{"wrong_token", client_frame(kTextFrame, R"({"token":"wrong"})"),
                       server_text_frame(R"({"type":"error","message":"bad token"})")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvin::testing
