#include "platform/process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tolvin::platform {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tolvin::platform

namespace tolvin {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace tolvin
