/*
 * Stores emitted events under lock_ and wakes waiters through arrived_, so a test can block until
 * a background thread has emitted enough.
 */
#include "support/recording_app_handle.h"

namespace tolvin::testing {

void RecordingAppHandle::emit(std::string_view event, const nlohmann::json& payload) {
  {
    std::lock_guard g(lock_);
    events_.push_back({std::string(event), payload});
  }
  // Notifying after the lock is released lets woken waiters take lock_ at once.
  arrived_.notify_all();
}

std::vector<RecordedEvent> RecordingAppHandle::events() const {
  std::lock_guard g(lock_);
  return events_;
}

std::vector<nlohmann::json> RecordingAppHandle::payloads(std::string_view event) const {
  std::lock_guard g(lock_);
  std::vector<nlohmann::json> out;
  for (const auto& e : events_)
    if (e.name == event) out.push_back(e.payload);
  return out;
}

bool RecordingAppHandle::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock g(lock_);
  // The count covers all events since the last clear, of any name, so a count of 3 after two
  // events waits for one more.
  return arrived_.wait_for(g, timeout, [&] { return events_.size() >= count; });
}

void RecordingAppHandle::clear() {
  std::lock_guard g(lock_);
  events_.clear();
}

}  // namespace tolvin::testing
