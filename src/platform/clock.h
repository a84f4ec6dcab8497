#pragma once

#include <chrono>
#include <cstdint>

namespace tolvin {

using Instant = std::chrono::steady_clock::time_point;

// Unix time in milliseconds; 0 for a clock before 1970, saturating at the top.
std::uint64_t wall_clock_ms();

// Monotonic now.
inline Instant monotonic_now() { return std::chrono::steady_clock::now(); }

// Injectable clocks, so time rules can be tested without waiting.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::uint64_t now_ms() = 0;
};

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual Instant now() = 0;
  // Sleeps for the duration (a fake clock just advances).
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

// The real clocks, shared by everyone.
WallClock& system_wall_clock();
MonotonicClock& system_monotonic_clock();

}  // namespace tolvin
