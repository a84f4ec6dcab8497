#pragma once

#include <cstdint>
#include <string_view>

namespace tolvin::platform {

// Stops the program with the message on the standard error stream.
[[noreturn]] void fatal(std::string_view message);

}  // namespace tolvin::platform

namespace tolvin {

// The id of this process, as the operating system numbers it.
std::uint32_t current_process_id();

}  // namespace tolvin
