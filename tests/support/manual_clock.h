#pragma once

// Clocks that move only when a test moves them. The monotonic one advances by
// the requested time when asked to sleep, so loops run without waiting.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock.h"

namespace tolvin::testing {

class ManualWallClock final : public WallClock {
 public:
  explicit ManualWallClock(std::uint64_t start_ms = 1'700'000'000'000) : now_(start_ms) {}
  std::uint64_t now_ms() override { return now_.load(); }
  void set(std::uint64_t ms) { now_.store(ms); }
  void advance(std::uint64_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<std::uint64_t> now_;
};

class ManualMonotonicClock final : public MonotonicClock {
 public:
  Instant now() override { return Instant(std::chrono::nanoseconds(ns_.load())); }
  void sleep_for(std::chrono::milliseconds d) override { advance(d); }
  void advance(std::chrono::nanoseconds d) { ns_.fetch_add(d.count()); }

 private:
  // Starts well past zero so "before the last publish" stays representable.
  std::atomic<std::int64_t> ns_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

}  // namespace tolvin::testing
