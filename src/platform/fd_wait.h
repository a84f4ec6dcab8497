#pragma once

// Waiting for a non-blocking socket with a deadline, shared by the sockets
// whose exchanges have a time limit.

#include <optional>

#include "platform/clock.h"

namespace tolvin::platform {

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT). 0 once it is ready
// (errors and hang-ups count as ready: the next send or recv reports them),
// ETIMEDOUT when the deadline passes first, or poll's own error number.
// Without a deadline it waits as long as it takes.
int wait_fd(int fd, short events, std::optional<Instant> deadline);

}  // namespace tolvin::platform
