#pragma once

// Failures that may pass (an outage, a time-out, a busy service) are not
// cached as answers, but they are remembered for a while: otherwise every
// message of the state pump would ask again and block it for the whole
// failing request, and the update channel would back up behind it.

#include <chrono>
#include <string>

#include "artwork/bounded_cache.h"
#include "platform/clock.h"

namespace tolvin {

// How long a passing failure keeps a key from being asked again.
inline constexpr std::chrono::seconds ARTWORK_RETRY_AFTER{60};

class RetryGate {
 public:
  // False while the key failed less than ARTWORK_RETRY_AFTER ago.
  bool may_try(const std::string& key, Instant now) const {
    auto failed = failed_at_.get(key);
    return !failed || now < *failed || now - *failed >= ARTWORK_RETRY_AFTER;
  }
  void failed(std::string key, Instant now) { failed_at_.insert(std::move(key), now); }

 private:
  BoundedCache<std::string, Instant> failed_at_;
};

}  // namespace tolvin
