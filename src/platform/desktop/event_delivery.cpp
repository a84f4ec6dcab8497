#include "platform/desktop/event_delivery.h"

#include <algorithm>

namespace tolvin::platform {

void EventDelivery::queue(std::string_view name, PendingEvents::Payload payload) {
  // While everything is held, what waits already is never taken, so only the
  // first event after a hide reaches the main thread.
  if (pending_.push(std::string(name), std::move(payload))) post_([this] { deliver(); });
}

bool EventDelivery::any_page_shown() const {
  auto pages = pages_();
  return std::any_of(pages.begin(), pages.end(), [](const EventPage* p) { return p->is_visible(); });
}

void EventDelivery::deliver() {
  while (in_flight_ == 0 && (showing_ || any_page_shown())) {
    auto events = pending_.take();
    if (events.empty()) return;
    auto pages = pages_();
    for (const auto& event : events) {
      std::string payload = event.payload();
      for (auto* page : pages)
        if (page->deliver(event.name, payload, [this] { delivered(); })) ++in_flight_;
    }
    if (in_flight_ > 0 || !pending_.delivered()) return;
  }
}

void EventDelivery::delivered() {
  if (--in_flight_ == 0 && pending_.delivered()) deliver();
}

void EventDelivery::window_showing() {
  showing_ = true;
  deliver();
  showing_ = false;
}

void EventDelivery::window_shown() { deliver(); }

}  // namespace tolvin::platform
