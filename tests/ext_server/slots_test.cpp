/*
 * Checks the bridge's connection slots, counted in bridge_connection_count with eight at most, and
 * its start-up paths. A ninth connection is closed unanswered until a slot frees, and failed
 * handshakes and authentications give their slots back. A taken port or port 0 is only logged, and
 * BridgeConnectionGuard returns its slot once however often it is moved.
 */
#include <gtest/gtest.h>

#include "bridge_harness.h"

namespace tolvin::testing {
namespace {

const std::string kTooMany = debug_line("extension bridge: too many connections, dropping one");

std::vector<std::unique_ptr<WsClient>> authenticated_clients(const BridgeServer& server, int n) {
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < n; ++i) {
    clients.push_back(std::make_unique<WsClient>(server.port));
    EXPECT_TRUE(clients.back()->authenticate("secret-token")) << "client " << i;
  }
  return clients;
}

TEST_F(BridgeTest, NinthConnectionIsClosedWithoutAByteUntilASlotFrees) {
  BridgeServer server;
  auto clients = authenticated_clients(server, 8);
  EXPECT_EQ(bridge_connection_count.load(), 8u);
  auto refused_before = log.count(kTooMany);

  // The ninth connection gets no bytes, only EOF, while the count stays at 8 and one too-many line
  // is logged.
  auto ninth = connect_raw(server.port);
  boost::system::error_code end;
  EXPECT_EQ(read_to_end(ninth, &end), "");
  EXPECT_EQ(end, boost::asio::error::eof);
  EXPECT_TRUE(eventually([&] { return log.count(kTooMany) == refused_before + 1; }));
  EXPECT_EQ(bridge_connection_count.load(), 8u);

  // The refusal leaves the eight existing connections working.
  for (auto& c : clients) {
    c->send_text(R"({"type":"ping"})");
    EXPECT_EQ(c->read_text(), R"({"type":"pong"})");
  }

  clients.pop_back();
  // The slot is freed asynchronously, so the test waits for the count to reach 7 before connecting
  // again.
  ASSERT_TRUE(eventually([] { return bridge_connection_count.load() == 7; }));
  WsClient next(server.port);
  EXPECT_TRUE(next.authenticate("secret-token"));
}

TEST_F(BridgeTest, FailedHandshakesAndAuthenticationsGiveTheirSlotsBack) {
  BridgeServer server;
  // There are ten failures of each kind, more than the eight slots, so any kind that kept its slot
  // would leave too few for the eight clients at the end.
  for (int i = 0; i < 10; ++i) {
    WsClient refused(server.port);
    EXPECT_EQ(refused.handshake("https://example.com"), websocket::error::upgrade_declined);
  }
  for (int i = 0; i < 10; ++i) {
    WsClient wrong(server.port);
    ASSERT_FALSE(wrong.handshake());
    wrong.send_text(R"({"token":"nope"})");
    EXPECT_EQ(wrong.read_text(), R"({"type":"error","message":"bad token"})");
  }
  for (int i = 0; i < 10; ++i) {
    std::string peer;
    {
      auto gone = connect_raw(server.port);  // leaves during the handshake
      peer = fmt::format("127.0.0.1:{}", gone.local_port().value_or(0));
    }
    EXPECT_TRUE(eventually([&] {
      return log.count_containing(fmt::format("extension bridge handshake from {} rejected: ", peer)) == 1;
    }));
  }

  ASSERT_TRUE(all_slots_free());
  auto clients = authenticated_clients(server, 8);
  EXPECT_EQ(bridge_connection_count.load(), 8u);
}

TEST_F(BridgeTest, PortInUseOnlyLogsAndHandsBackItsHandles) {
  auto occupant = platform::TcpListener::bind_loopback(0, 1);
  ASSERT_TRUE(occupant.has_value());
  // The occupant keeps the port bound, so the bridge's bind fails with EADDRINUSE, which Linux
  // reports as os error 98.
  std::uint16_t port = occupant.value().local_port().value_or(0);
  auto token = std::make_shared<Locked<std::string>>("t");
  auto [tx, rx] = channel<MediaUpdate>();

  run_extension_bridge(std::move(tx), token, port);  // returns at once

  EXPECT_EQ(log.count(fmt::format("ERROR {}: extension bridge cannot bind 127.0.0.1:{}: Address already in use "
                                  "(os error 98)",
                                  kTarget, port)),
            1u);
  // Returning drops the sender and the token copy, so the receiver reports Disconnected and the
  // test holds the only token reference.
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Disconnected);
  EXPECT_EQ(token.use_count(), 1);
}

TEST_F(BridgeTest, PortZeroIsLoggedAsGiven) {
  const auto line = info_line("extension bridge listening on 127.0.0.1:0");
  const auto before = log.count(line);
  auto token = std::make_shared<Locked<std::string>>("t");
  auto [tx, rx] = channel<MediaUpdate>();
  // The bridge runs on a detached thread that is never joined; its listening line shows the
  // requested 0, not the port the system picked.
  std::thread(run_extension_bridge, tx, token, std::uint16_t{0}, BridgeTimeouts{}).detach();
  EXPECT_TRUE(eventually([&] { return log.count(line) == before + 1; }));
}

TEST_F(BridgeTest, GuardGivesItsSlotBackOnceAndClosesTheSocket) {
  auto listener = platform::TcpListener::bind_loopback(0, 1);
  ASSERT_TRUE(listener.has_value());
  auto client = connect_raw(listener.value().local_port().value_or(0));
  auto accepted = listener.value().accept();
  ASSERT_TRUE(accepted.socket.has_value());
  auto token = std::make_shared<Locked<std::string>>("t");
  auto [tx, rx] = channel<MediaUpdate>();

  // The slot is taken by hand here, since the guard only gives it back.
  bridge_connection_count.fetch_add(1);
  {
    BridgeConnectionGuard guard(std::move(tx), std::move(*accepted.socket), token);
    BridgeConnectionGuard moved(std::move(guard));
    // Moved-from guards give nothing back, so the count stays at 1 until the last guard ends.
    BridgeConnectionGuard moved_again(std::move(moved));
    EXPECT_EQ(bridge_connection_count.load(), 1u);
  }
  EXPECT_EQ(bridge_connection_count.load(), 0u);
  boost::system::error_code end;
  // Ending the guard closed the accepted socket and released both the sender and the token copy.
  EXPECT_EQ(read_to_end(client, &end), "");
  EXPECT_EQ(end, boost::asio::error::eof);
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Disconnected);
}

}  // namespace
}  // namespace tolvin::testing
