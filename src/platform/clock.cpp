#include "platform/clock.h"

#include <limits>
#include <thread>

namespace tolvin {

// Milliseconds since the Unix epoch from system_clock.
std::uint64_t wall_clock_ms() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  auto ms = duration_cast<milliseconds>(since).count();
  // A time before 1970 gives a negative count, which is reported as 0.
  if (ms <= 0) return 0;
  return static_cast<std::uint64_t>(ms);
}

namespace {
class SystemWallClock final : public WallClock {
 public:
  std::uint64_t now_ms() override { return wall_clock_ms(); }
};
class SystemMonotonicClock final : public MonotonicClock {
 public:
  Instant now() override { return monotonic_now(); }
  // Blocks the calling thread for the whole duration.
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

WallClock& system_wall_clock() {
  // Built once on first use, with thread-safe initialization guaranteed by the language; it lives
  // until the program ends, so the returned reference never dangles.
  static SystemWallClock clock;
  return clock;
}

MonotonicClock& system_monotonic_clock() {
  static SystemMonotonicClock clock;
  return clock;
}

}  // namespace tolvin
