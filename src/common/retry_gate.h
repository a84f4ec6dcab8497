#pragma once

// Failures that may pass (an outage, a time-out, a busy service) are not
// cached as answers, but they are remembered for a while: otherwise every
// caller would ask again at once and wait for the whole failing request once
// more.

#include <chrono>
#include <string>
#include <utility>

#include "common/bounded_cache.h"

namespace tolvin {

class RetryGate {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // A passing failure keeps its key from being asked again for retry_after.
  explicit RetryGate(std::chrono::seconds retry_after) : retry_after_(retry_after) {}

  // False while the key failed less than retry_after ago.
  bool may_try(const std::string& key, Instant now) const {
    auto failed = failed_at_.get(key);
    return !failed || now < *failed || now - *failed >= retry_after_;
  }
  void failed(std::string key, Instant now) { failed_at_.insert(std::move(key), now); }

 private:
  std::chrono::seconds retry_after_;
  BoundedCache<std::string, Instant> failed_at_;
};

}  // namespace tolvin
