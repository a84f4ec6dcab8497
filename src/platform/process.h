#pragma once

#include <cstdint>

namespace tolvin {

// The id of this process, as the operating system numbers it.
std::uint32_t current_process_id();

}  // namespace tolvin
