#pragma once

// Events on their way to the windows' pages, on the main thread. One batch at
// a time: the next one waits until every page has run this one, so however
// fast events come, a web process never queues more than one payload per
// event name; what arrives meanwhile merges in PendingEvents. A hidden page
// gains nothing from the same payload again (each one makes it render and
// list the sessions anew): such repeats wait until a window is shown.

#include <functional>
#include <map>
#include <set>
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

  // Main thread: a window was shown.
  void window_shown();

 private:
  void deliver();
  void delivered();

  Post post_;
  Pages pages_;
  PendingEvents pending_;
  // Main thread only: deliveries not yet taken by their page, the payload
  // each event last reached the pages with, and the events whose repeats
  // were held back while no window was shown.
  int in_flight_ = 0;
  std::map<std::string, std::string, std::less<>> last_delivered_;
  std::set<std::string, std::less<>> held_back_;
};

}  // namespace tolvin::platform
