/*
 * Waits for one descriptor with poll, recomputing the time left before each call until the
 * deadline.
 */
#include "platform/fd_wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace tolvin::platform {

int wait_fd(int fd, short events, std::optional<Instant> deadline) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline) {
      // Rounded up, so a wake-up never comes before the deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - monotonic_now()).count();
      if (left <= 0) return ETIMEDOUT;
      timeout_ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc > 0) return 0;
    // A timeout (rc == 0) and EINTR both loop, and the next pass returns ETIMEDOUT once no time is
    // left.
    if (rc < 0 && errno != EINTR) return errno;
  }
}

}  // namespace tolvin::platform
