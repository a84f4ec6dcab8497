#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvin::platform {

// Fills the bytes from the kernel's cryptographic generator (getrandom),
// falling back to /dev/urandom; false when both fail.
bool fill_os_random(std::span<std::uint8_t> bytes);

}  // namespace tolvin::platform
