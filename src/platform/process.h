#pragma once

#include <string_view>

namespace tolvin::platform {

// Stops the program with the message on the standard error stream.
[[noreturn]] void fatal(std::string_view message);

}  // namespace tolvin::platform
