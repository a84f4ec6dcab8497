#pragma once

#include <cstdint>
#include <string>

namespace tolvin::platform {

// "YYYY-MM-DD HH:MM:SS" of whole seconds since 1970 in UTC.
std::string utc_time_text(std::uint64_t unix_seconds);

}  // namespace tolvin::platform
