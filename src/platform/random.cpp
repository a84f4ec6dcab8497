/*
 * Fills the whole span with kernel randomness. It first calls getrandom, looping over short
 * returns and interrupts. If that fails, it opens /dev/urandom and fills the whole span again from
 * the start. Both paths return true only once every byte is written.
 */
#include "platform/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace tolvin::platform {

namespace {

bool fill_from_getrandom(std::span<std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      // Only an interrupting signal is retried; any other error falls back to /dev/urandom.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool fill_from_urandom(std::span<std::uint8_t> bytes) {
  UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes counts as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool fill_os_random(std::span<std::uint8_t> bytes) {
  return fill_from_getrandom(bytes) || fill_from_urandom(bytes);
}

}  // namespace tolvin::platform
