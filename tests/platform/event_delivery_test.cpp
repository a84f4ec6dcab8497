#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/event_delivery.h"

namespace tolvin::platform {
namespace {

using Pair = std::pair<std::string, std::string>;

// The main thread's queue of tasks, run when the test says so.
struct MainThread {
  std::deque<std::function<void()>> tasks;
  int posted = 0;
  void run() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
};

// A page that takes its events when the test lets it run.
struct FakePage final : EventPage {
  bool visible = true;
  std::vector<Pair> got;
  std::vector<std::function<void()>> running;

  bool is_visible() const override { return visible; }
  bool deliver(const std::string& name, const std::string& payload, std::function<void()> done) override {
    got.emplace_back(name, payload);
    running.push_back(std::move(done));
    return true;
  }
  // The page has run what it was given.
  void finish() {
    auto done = std::move(running);
    running.clear();
    for (auto& d : done) d();
  }
  std::optional<std::string> last_of(const std::string& name) const {
    for (auto it = got.rbegin(); it != got.rend(); ++it)
      if (it->first == name) return it->second;
    return std::nullopt;
  }
};

struct Fixture {
  MainThread main;
  FakePage page;
  EventDelivery delivery{[this](std::function<void()> task) {
                           ++main.posted;
                           main.tasks.push_back(std::move(task));
                         },
                         [this] { return std::vector<EventPage*>{&page}; }};
  int made = 0;  // payloads built

  void queue(const std::string& name, const std::string& payload) {
    delivery.queue(name, [this, payload] {
      ++made;
      return payload;
    });
  }
  // The page runs everything until nothing is left to deliver.
  void settle() {
    main.run();
    while (!page.running.empty()) {
      page.finish();
      main.run();
    }
  }
  void show() {
    page.visible = true;
    delivery.window_shown();
    settle();
  }
};

// Whatever the hidden page got or was spared, once the window is shown the
// page ends with the newest payload of each name.
TEST(EventDelivery, ShowingTheWindowEndsWithTheNewestOfEachName) {
  {
    SCOPED_TRACE("a newer snapshot waits behind a delivery under way when the window is shown");
    Fixture f;
    f.page.visible = false;
    f.queue("media", "A");
    f.settle();
    f.queue("media", "A");  // the same again: a hidden page is spared it
    f.settle();
    f.queue("status", "connected");
    f.main.run();  // under way: the page has not run it yet
    f.queue("media", "B");
    f.page.visible = true;
    f.delivery.window_shown();
    f.settle();
    EXPECT_EQ(f.page.last_of("media"), "B");
    EXPECT_EQ(f.page.last_of("status"), "connected");
  }
  {
    SCOPED_TRACE("nothing newer came: the page shows the one it was spared");
    Fixture f;
    f.page.visible = false;
    f.queue("media", "A");
    f.settle();
    f.queue("media", "A");
    f.settle();
    f.show();
    EXPECT_EQ(f.page.last_of("media"), "A");
  }
}

// While no window is shown nothing is built or handed over, and the main
// thread hears of the first event only; showing the window hands the newest
// of each name to the page before it becomes visible, and delivery resumes.
TEST(EventDelivery, AHiddenWindowCostsNothingAndShowsTheNewestAtOnce) {
  Fixture f;
  f.page.visible = false;
  for (int i = 0; i < 100; ++i) {
    f.queue("media", "m" + std::to_string(i));
    if (i % 10 == 0) f.queue("status", "s" + std::to_string(i));
  }
  f.settle();
  EXPECT_EQ(f.made, 0);
  EXPECT_TRUE(f.page.got.empty());
  EXPECT_EQ(f.main.posted, 1);

  f.delivery.window_showing();  // still hidden: the page is not visible yet
  EXPECT_EQ(f.page.got, (std::vector<Pair>{{"status", "s90"}, {"media", "m99"}}));
  EXPECT_EQ(f.made, 2);
  f.page.visible = true;
  f.delivery.window_shown();
  f.settle();
  EXPECT_EQ(f.page.got.size(), 2u) << "nothing twice";

  f.queue("media", "m100");
  f.settle();
  EXPECT_EQ(f.page.last_of("media"), "m100");
  EXPECT_EQ(f.made, 3);
}

// A window hidden while the page runs a delivery: what comes after waits.
TEST(EventDelivery, EventsAfterAHideWaitForTheNextShow) {
  Fixture f;
  f.queue("media", "m1");
  f.main.run();
  ASSERT_EQ(f.page.running.size(), 1u);
  f.page.visible = false;
  f.queue("media", "m2");
  f.queue("media", "m3");
  f.settle();
  EXPECT_EQ(f.page.got, (std::vector<Pair>{{"media", "m1"}}));
  EXPECT_EQ(f.made, 1);
  f.show();
  EXPECT_EQ(f.page.got, (std::vector<Pair>{{"media", "m1"}, {"media", "m3"}}));
}

}  // namespace
}  // namespace tolvin::platform
