/*
 * Exercises the multi-sender channel and the oneshot: order of delivery, disconnection once every
 * sender or the receiver is gone, timed receives, and a handoff of one value at most.
 */
#include "state/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace tolvin {
namespace {

TEST(Channel, DeliversInOrderThenReportsDisconnectedWhenSendersAreGone) {
  auto [tx, rx] = channel<int>();
  {
    // A copied sender counts as a second sender, so the receiver reports disconnection only after
    // both copies are destroyed.
    auto tx2 = tx;
    EXPECT_FALSE(tx.send(1).has_value());
    EXPECT_FALSE(tx2.send(2).has_value());
  }
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendHandsTheMessageBackOnceTheReceiverIsGone) {
  auto [tx, rx] = channel<std::string>();
  { auto gone = std::move(rx); }
  // With no receiver, send hands the message back instead of dropping it, so the caller keeps the
  // value.
  auto back = tx.send("hello");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, "hello");
}

TEST(Channel, RecvUntilTimesOutAndWakesForALateMessage) {
  auto [tx, rx] = channel<int>();
  auto r = rx.recv_timeout(std::chrono::milliseconds(20));
  EXPECT_EQ(r.status, RecvStatus::Timeout);
  // The sender moves into the thread, so the receiver sees the late value rather than a
  // disconnect; the ten-second limit only bounds a hang.
  std::thread t([tx = std::move(tx)]() mutable { tx.send(7); });
  auto r2 = rx.recv_timeout(std::chrono::seconds(10));
  t.join();
  EXPECT_EQ(r2.status, RecvStatus::Ok);
  EXPECT_EQ(r2.value, 7);
}

TEST(Oneshot, CarriesOneValueAtMostOrNoneWhenDropped) {
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_TRUE(tx.send(1));
    // A second send on a oneshot is refused with false, and only the first value is ever received.
    EXPECT_FALSE(tx.send(2));
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), std::nullopt);
  }
  {
    auto [tx, rx] = oneshot<int>();
    { auto dropped = std::move(tx); }
    EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(5)).status, RecvStatus::Disconnected);
  }
}

}  // namespace
}  // namespace tolvin
