/*
 * A single mutex guards both the waiting list and the delivering flag. push replaces any waiting
 * event of the same name and appends the new one. take empties the list, and delivered clears the
 * flag.
 */
#include "platform/desktop/pending_events.h"

namespace tolvin::platform {

bool PendingEvents::push(std::string name, Payload payload) {
  std::lock_guard lock(mutex_);
  // With an idle queue, pushing "a" returns true and pushing "b" right after returns false, so
  // only one delivery gets arranged.
  bool idle = waiting_.empty() && !delivering_;
  std::erase_if(waiting_, [&](const Event& e) { return e.name == name; });
  waiting_.push_back({std::move(name), std::move(payload)});
  return idle;
}

std::vector<PendingEvents::Event> PendingEvents::take() {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  out.swap(waiting_);
  if (!out.empty()) delivering_ = true;
  return out;
}

bool PendingEvents::delivered() {
  std::lock_guard lock(mutex_);
  delivering_ = false;
  return !waiting_.empty();
}

}  // namespace tolvin::platform
