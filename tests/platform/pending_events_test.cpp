/*
 * Tests PendingEvents, which merges events by name so that at most one payload per name waits.
 * push() keeps only the newest payload of a name and returns true only when the caller must
 * schedule a delivery, that is when nothing waits and no delivery is under way. take() hands over
 * what waits, ordered by when each name last came, and starts a delivery. delivered() ends that
 * delivery and returns true when more events came in the meantime. Payloads are functions called
 * only at delivery, so a payload that gets replaced is never built.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop/pending_events.h"

namespace tolvin::platform {
namespace {

using Pair = std::pair<std::string, std::string>;

// The lambda owns its own copy of the text, so the payload stays usable after the argument is
// gone.
PendingEvents::Payload text(std::string t) {
  return [t = std::move(t)] { return t; };
}

// Calling each payload here is what builds it, so the made counters below count only payloads that
// reached this point.
std::vector<Pair> flat(const std::vector<PendingEvents::Event>& events) {
  std::vector<Pair> out;
  for (const auto& e : events) out.emplace_back(e.name, e.payload());
  return out;
}

TEST(PendingEvents, KeepsOnlyTheNewestPayloadOfEachNameInTheOrderTheyLastCame) {
  struct Case {
    const char* what;
    std::vector<Pair> pushed;
    // The push() result expected for each push: only the first is true, because later pushes merge
    // into the event that already waits.
    std::vector<bool> must_schedule;
    std::vector<Pair> taken;
  };
  const std::vector<Case> cases = {
      {"one event", {{"m", "1"}}, {true}, {{"m", "1"}}},
      {"a run of one name", {{"m", "1"}, {"m", "2"}, {"m", "3"}}, {true, false, false}, {{"m", "3"}}},
      {"two names", {{"m", "1"}, {"s", "a"}}, {true, false}, {{"m", "1"}, {"s", "a"}}},
      // The snapshot came after the status: it must be applied last.
      {"a newer payload moves behind the other name",
       {{"m", "1"}, {"s", "a"}, {"m", "2"}},
       {true, false, false},
       {{"s", "a"}, {"m", "2"}}},
      {"texts stay byte for byte",
       {{"m", R"({"t":"\"q\"\n\u2028 é 日本"})"}},
       {true},
       {{"m", R"({"t":"\"q\"\n\u2028 é 日本"})"}}},
  };
  // A fresh queue for each case; the second take() shows that the first one left nothing behind.
  for (const auto& c : cases) {
    PendingEvents pending;
    std::vector<bool> scheduled;
    for (const auto& [name, payload] : c.pushed) scheduled.push_back(pending.push(name, text(payload)));
    EXPECT_EQ(scheduled, c.must_schedule) << c.what;
    EXPECT_EQ(flat(pending.take()), c.taken) << c.what;
    EXPECT_TRUE(pending.take().empty()) << c.what;
  }
}

TEST(PendingEvents, OnlyTheDeliveredPayloadIsMade) {
  PendingEvents pending;
  int made = 0;
  for (int i = 0; i < 100; ++i)
    pending.push("m", [&made, i] {
      ++made;
      return std::to_string(i);
    });
  EXPECT_EQ(flat(pending.take()), (std::vector<Pair>{{"m", "99"}}));
  EXPECT_EQ(made, 1);
}

TEST(PendingEvents, EventsDuringADeliveryWaitForItsEnd) {
  PendingEvents pending;
  ASSERT_TRUE(pending.push("m", text("1")));
  ASSERT_EQ(flat(pending.take()), (std::vector<Pair>{{"m", "1"}}));
  // Under way: nothing new is scheduled, the newcomers merge.
  EXPECT_FALSE(pending.push("m", text("2")));
  EXPECT_FALSE(pending.push("s", text("a")));
  EXPECT_FALSE(pending.push("m", text("3")));
  // True because events came during the delivery: the caller must take them instead of waiting for
  // a new schedule.
  EXPECT_TRUE(pending.delivered());
  EXPECT_EQ(flat(pending.take()), (std::vector<Pair>{{"s", "a"}, {"m", "3"}}));
  EXPECT_FALSE(pending.delivered());
  EXPECT_TRUE(pending.push("m", text("4")));
}

// Eight producers flood two names while a slow consumer delivers: what waits
// never exceeds one payload per name, and the last delivery of each name
// carries the newest payload.
TEST(PendingEvents, AFloodNeverBuildsABacklog) {
  PendingEvents pending;
  constexpr int kThreads = 8;
  constexpr int kEach = 20000;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&pending, t] {
      std::string name = t % 2 ? "s" : "m";
      for (int i = 0; i < kEach; ++i) pending.push(name, text(std::to_string(t) + ":" + std::to_string(i)));
      // Threads 0 and 1 end their names with "last", so each name's newest payload is either
      // "last" or some thread's final index.
      if (t < 2) pending.push(name, text("last"));
    });
  }
  std::size_t biggest = 0;
  std::vector<Pair> last;
  // Each drain records the largest batch and keeps only the latest payload per name, moving that
  // name to the end as take() does. delivered() is called even after an empty take.
  auto drain = [&] {
    auto events = pending.take();
    biggest = std::max(biggest, events.size());
    for (auto& e : flat(events)) {
      std::erase_if(last, [&](const Pair& p) { return p.first == e.first; });
      last.push_back(e);
    }
    pending.delivered();
  };
  std::atomic<bool> running = true;
  std::thread consumer([&] {
    while (running) {
      drain();
      std::this_thread::yield();
    }
  });
  for (auto& p : producers) p.join();
  running = false;
  consumer.join();
  // A final drain after the consumer stops picks up whatever the last pushes left waiting.
  drain();
  // Two names, so a batch bigger than two would mean a backlog had built up.
  EXPECT_LE(biggest, 2u);
  ASSERT_EQ(last.size(), 2u);
  for (const auto& [name, payload] : last) EXPECT_TRUE(payload.ends_with(":" + std::to_string(kEach - 1)) || payload == "last") << name;
}

}  // namespace
}  // namespace tolvin::platform
