#pragma once

#include <chrono>

#include "platform/clock.h"
#include "state/app_state.h"

namespace tolvin {

// Sleeps until `spacing` has passed since the stored instant, then stores now.
// The caller is the only thread that spaces on this instant (the state pump).
template <typename Duration>
void wait_for_spacing(Locked<Instant>& last, Duration spacing, MonotonicClock& clock) {
  Instant stored = last.get();
  Instant now = clock.now();
  auto elapsed = now > stored ? now - stored : Instant::duration::zero();
  if (elapsed < spacing) clock.sleep_for(std::chrono::ceil<std::chrono::milliseconds>(spacing - elapsed));
  last.set(clock.now());
}

}  // namespace tolvin
