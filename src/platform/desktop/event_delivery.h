#pragma once

// Events on their way to the windows' pages, on the main thread. One batch at
// a time: the next one waits until every page has run this one, so however
// fast events come, a web process never queues more than one payload per
// event name; what arrives meanwhile merges in PendingEvents.
//
// Nothing goes out while no window is shown: a hidden page would only render
// what nobody sees. The newest payload of each name waits, unmade, and goes
// out the moment a window is shown, before its page becomes visible, so the
// page appears with the newest state; delivery then resumes.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/pending_events.h"

namespace tolvin::platform {

// A page that events reach.
class EventPage {
 public:
  virtual ~EventPage() = default;
  virtual bool is_visible() const = 0;
  // Hands one event to the page; `done` runs on the main thread once the
  // page has taken it (or could not). False when there is no page.
  virtual bool deliver(const std::string& name, const std::string& payload, std::function<void()> done) = 0;
};

class EventDelivery {
 public:
  // Runs a task on the main thread.
  using Post = std::function<void(std::function<void()>)>;
  // The pages of the windows that exist now.
  using Pages = std::function<std::vector<EventPage*>()>;

  EventDelivery(Post post, Pages pages) : post_(std::move(post)), pages_(std::move(pages)) {}

  // From any thread; `payload` is made on the main thread when the event is
  // delivered, and not at all when a newer one of the name comes first.
  void queue(std::string_view name, PendingEvents::Payload payload);

  // Main thread: a hidden window is about to be shown.
  void window_showing();
  // Main thread: a window was shown (however it came to be).
  void window_shown();

 private:
  void deliver();
  void delivered();
  bool any_page_shown() const;

  Post post_;
  Pages pages_;
  PendingEvents pending_;
  // Main thread only: deliveries not yet taken by their page, and whether a
  // window is being shown right now.
  int in_flight_ = 0;
  bool showing_ = false;
};

}  // namespace tolvin::platform
