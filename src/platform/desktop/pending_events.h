#pragma once

// Events waiting to reach the page. The page only ever shows the latest
// payload of each event, so a newer payload replaces a waiting one of the
// same name; the backlog is at most one payload per name, however fast the
// events come, and a payload is made only when it is delivered, so the ones
// replaced cost nothing. The replacement moves to the end: a snapshot carries the
// Discord state too, and whichever of the two came last must win in the page
// as it would have without the merging. Thread-safe.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tolvin::platform {

class PendingEvents {
 public:
  // Makes the compact JSON text of the payload.
  using Payload = std::function<std::string()>;
  struct Event {
    std::string name;
    Payload payload;
  };

  // True when the caller must arrange a delivery: nothing was waiting and no
  // delivery is under way.
  bool push(std::string name, Payload payload);

  // Takes everything waiting, oldest first, and
  // marks a delivery as under way (when anything was taken).
  std::vector<Event> take();

  // The delivery ended; true when more events came meanwhile, so the caller
  // delivers again.
  bool delivered();

 private:
  std::mutex mutex_;
  std::vector<Event> waiting_;
  bool delivering_ = false;
};

}  // namespace tolvin::platform
