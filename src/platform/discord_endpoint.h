#pragma once

// The local Discord IPC endpoint: on this platform a Unix domain socket named
// discord-ipc-N in the runtime or temporary folders. Blocking I/O.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/result.h"

namespace tolvin {

class DiscordEndpoint {
 public:
  virtual ~DiscordEndpoint() = default;
  // Bytes written (may be fewer than asked), or the system's error text.
  virtual Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) = 0;
  // Bytes read, 0 at the end of the stream, or the system's error text.
  virtual Result<std::size_t> read_some(std::span<std::uint8_t> bytes) = 0;
};

// Opens endpoint index 0..9: the first candidate folder where it connects;
// nothing when none does.
std::unique_ptr<DiscordEndpoint> open_discord_endpoint(int index);

}  // namespace tolvin
