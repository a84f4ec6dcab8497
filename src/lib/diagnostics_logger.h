#pragma once

// The facade's back end when diagnostics are switched on: one line per record
// appended to diagnostics.log.

#include <filesystem>
#include <memory>
#include <mutex>

#include "common/log.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace tolvin {

class DiagnosticsLogger final : public LogBackend {
 public:
  explicit DiagnosticsLogger(platform::UniqueFd file, WallClock& clock = system_wall_clock());

  // Error to Debug; the target is not looked at.
  bool enabled(LogLevel level, std::string_view target) const override;
  // "YYYY-MM-DD HH:MM:SS [LEVEL] target: message\n" in UTC, target and
  // message escaped (escape_log_text) so a record is always one line; write
  // errors are dropped.
  void log(const LogRecord& record) override;
  // The file is unbuffered; this only waits for a line in progress.
  void flush() override;

 private:
  std::mutex mutex_;
  platform::UniqueFd file_;
  WallClock& clock_;
};

// Opens the file for appending (created with mode 0600); nothing on failure.
std::unique_ptr<DiagnosticsLogger> open_diagnostics_logger(const std::filesystem::path& path);

}  // namespace tolvin
