#pragma once

// A call run on a thread of its own, so a test can bound how long it may
// take and look at what happens meanwhile:
//
//   BackgroundCall ping([&] { result = client.ping(); });
//   EXPECT_FALSE(ping.finished());          // still waiting for Discord
//   ASSERT_TRUE(ping.wait_for(10s));        // a hard time-out, not a speed check
//
// The destructor joins the thread: whatever the call waits on must be
// released first, so declare the fake peers after the BackgroundCall.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tolvin::testing {

class BackgroundCall {
 public:
  explicit BackgroundCall(std::function<void()> body)
      : thread_([this, body = std::move(body)] {
          body();
          std::lock_guard g(lock_);
          done_ = true;
          changed_.notify_all();
        }) {}
  ~BackgroundCall() { thread_.join(); }
  BackgroundCall(const BackgroundCall&) = delete;
  BackgroundCall& operator=(const BackgroundCall&) = delete;

  bool finished() {
    std::lock_guard g(lock_);
    return done_;
  }
  // True once the call has returned, waiting at most `limit` for it.
  bool wait_for(std::chrono::milliseconds limit) {
    std::unique_lock g(lock_);
    return changed_.wait_for(g, limit, [&] { return done_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace tolvin::testing
