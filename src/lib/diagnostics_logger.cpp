#include "lib/diagnostics_logger.h"

#include <fmt/format.h>

#include "lib/log_line_escape.h"
#include "platform/utc_time.h"

namespace tolvin {

DiagnosticsLogger::DiagnosticsLogger(platform::UniqueFd file, WallClock& clock)
    : file_(std::move(file)), clock_(clock) {}

bool DiagnosticsLogger::enabled(LogLevel level, std::string_view) const {
  return level <= LogLevel::Debug;
}

void DiagnosticsLogger::log(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  std::string time = platform::utc_time_text(clock_.now_ms() / 1000);
  std::string level = fmt::format("{:<5}", log_level_name(record.level));
  // Messages carry outside text (titles, hosts, Discord's answers): escaped
  // here, for every record, so that none can add a line of its own.
  std::string target = escape_log_text(record.target);
  std::string message = escape_log_text(record.message);
  // Written piece by piece; a failed piece ends the line there.
  const std::string_view pieces[] = {time, " [", level, "] ", target, ": ", message, "\n"};
  for (std::string_view piece : pieces) {
    if (!platform::write_all(file_.get(), piece)) return;
  }
}

void DiagnosticsLogger::flush() { std::lock_guard lock(mutex_); }

std::unique_ptr<DiagnosticsLogger> open_diagnostics_logger(const std::filesystem::path& path) {
  platform::UniqueFd fd = platform::open_append_private(path);
  if (!fd.valid()) return nullptr;
  return std::make_unique<DiagnosticsLogger>(std::move(fd));
}

}  // namespace tolvin
