/*
 * Formats a Unix time in seconds as UTC calendar text using gmtime_r and fmt.
 */
#include "platform/utc_time.h"

#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace tolvin::platform {

std::string utc_time_text(std::uint64_t unix_seconds) {
  constexpr auto max_seconds = static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max());
  // Values beyond the range of time_t are clamped to its maximum; when gmtime_r cannot convert the
  // time, the fixed latest text is returned instead.
  std::time_t t = static_cast<std::time_t>(unix_seconds > max_seconds ? max_seconds : unix_seconds);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return "9999-12-31 23:59:59";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace tolvin::platform
