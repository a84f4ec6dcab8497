#pragma once

// The logging facade. A process-wide maximum level, Off until a back end is
// installed; a record above it is never formatted (its arguments are not even
// evaluated). One back end at most: a second install keeps the first.

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <string_view>

namespace tolvin {

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
enum class LevelFilter { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct LogRecord {
  LogLevel level;
  std::string_view target;
  std::string_view message;
};

class LogBackend {
 public:
  virtual ~LogBackend() = default;
  virtual bool enabled(LogLevel level, std::string_view target) const = 0;
  virtual void log(const LogRecord& record) = 0;
  virtual void flush() = 0;
};

// False when a back end is already installed (the new one is dropped).
bool install_log_backend(std::unique_ptr<LogBackend> backend);
void set_max_log_level(LevelFilter level);
LevelFilter max_log_level();

// The level name as it appears in log lines: ERROR, WARN, INFO, DEBUG, TRACE.
std::string_view log_level_name(LogLevel level);

namespace detail {
extern std::atomic<int> g_max_level;
inline bool log_level_on(LogLevel level) {
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed);
}
void log_dispatch(LogLevel level, std::string_view target, std::string_view message);
}  // namespace detail

}  // namespace tolvin

#define TP_LOG(level, target, ...)                                                        \
  do {                                                                                    \
    if (::tolvin::detail::log_level_on(level))                                            \
      ::tolvin::detail::log_dispatch(level, target, ::fmt::format(__VA_ARGS__));          \
  } while (0)

#define TP_LOG_ERROR(target, ...) TP_LOG(::tolvin::LogLevel::Error, target, __VA_ARGS__)
#define TP_LOG_WARN(target, ...) TP_LOG(::tolvin::LogLevel::Warn, target, __VA_ARGS__)
#define TP_LOG_INFO(target, ...) TP_LOG(::tolvin::LogLevel::Info, target, __VA_ARGS__)
#define TP_LOG_DEBUG(target, ...) TP_LOG(::tolvin::LogLevel::Debug, target, __VA_ARGS__)
#define TP_LOG_TRACE(target, ...) TP_LOG(::tolvin::LogLevel::Trace, target, __VA_ARGS__)
