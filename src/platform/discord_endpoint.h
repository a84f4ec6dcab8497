#pragma once

// The local Discord IPC endpoint: on this platform a Unix domain socket named
// discord-ipc-N in the runtime or temporary folders.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/clock.h"

namespace tolvin {

class DiscordEndpoint {
 public:
  virtual ~DiscordEndpoint() = default;
  // Reads and writes that cannot finish by `deadline` fail with the system's
  // time-out text, so a peer that stops answering cannot hold the caller.
  // Until it is first called they wait as long as it takes.
  virtual void set_deadline(Instant deadline) = 0;
  // Bytes written (may be fewer than asked), or the system's error text.
  virtual Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) = 0;
  // Bytes read, 0 at the end of the stream, or the system's error text.
  virtual Result<std::size_t> read_some(std::span<std::uint8_t> bytes) = 0;
  // Ends the connection for good: a read or write waiting meanwhile returns
  // at once, and it and every later one fail with the system's "cancelled"
  // text. The one call that may come from another thread while a read or
  // write is in progress.
  virtual void abort() = 0;
};

// Every place where endpoint `index` (0..9) may be, in the order to try them.
std::vector<std::string> discord_endpoint_paths(int index);

// A connection to the socket at `path`; nothing when nobody listens there, its
// queue of waiting connections is full, or another user serves it. Never waits.
std::unique_ptr<DiscordEndpoint> connect_discord_endpoint(const std::string& path);

}  // namespace tolvin
