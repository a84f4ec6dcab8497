#include "platform/desktop/event_delivery.h"

#include <algorithm>

namespace tolvin::platform {

void EventDelivery::queue(std::string_view name, PendingEvents::Payload payload) {
  if (pending_.push(std::string(name), std::move(payload))) post_([this] { deliver(); });
}

void EventDelivery::deliver() {
  for (;;) {
    auto events = pending_.take();
    if (events.empty()) return;
    auto pages = pages_();
    bool shown = std::any_of(pages.begin(), pages.end(), [](const EventPage* p) { return p->is_visible(); });
    for (const auto& event : events) {
      std::string payload = event.payload();
      auto last = last_delivered_.find(event.name);
      bool repeat = last != last_delivered_.end() && last->second == payload;
      if (repeat && !shown) {
        held_back_.insert(event.name);
        continue;
      }
      held_back_.erase(event.name);
      for (auto* page : pages)
        if (page->deliver(event.name, payload, [this] { delivered(); })) ++in_flight_;
      if (last == last_delivered_.end())
        last_delivered_.emplace(event.name, std::move(payload));
      else
        last->second = std::move(payload);
    }
    if (in_flight_ > 0 || !pending_.delivered()) return;
  }
}

void EventDelivery::delivered() {
  if (--in_flight_ == 0 && pending_.delivered()) deliver();
}

// What was held back goes out again, unless a newer payload of its name
// waits already.
void EventDelivery::window_shown() {
  auto names = std::move(held_back_);
  held_back_.clear();
  for (const auto& name : names)
    if (pending_.offer(name, [text = last_delivered_.at(name)] { return text; })) post_([this] { deliver(); });
}

}  // namespace tolvin::platform
