/*
 * Holds the process-wide log state: a maximum level that starts at Off (0), and a single back end
 * that is installed once and then read without a lock for every dispatched record.
 */
#include "common/log.h"

#include <mutex>

namespace tolvin {

namespace detail {
std::atomic<int> g_max_level{0};
}

namespace {
std::once_flag g_install_once;
// Installed once and never released during a run.
std::atomic<LogBackend*> g_backend{nullptr};
}  // namespace

bool install_log_backend(std::unique_ptr<LogBackend> backend) {
  bool installed = false;
  std::call_once(g_install_once, [&] {
    // Release pairs with the acquire in log_dispatch, so a thread that sees the pointer also sees
    // a fully built back end. On a second install, the passed back end is destroyed with the
    // argument.
    g_backend.store(backend.release(), std::memory_order_release);
    installed = true;
  });
  return installed;
}

void set_max_log_level(LevelFilter level) {
  detail::g_max_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

LevelFilter max_log_level() {
  return static_cast<LevelFilter>(detail::g_max_level.load(std::memory_order_relaxed));
}

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "";
}

void detail::log_dispatch(LogLevel level, std::string_view target, std::string_view message) {
  LogBackend* backend = g_backend.load(std::memory_order_acquire);
  if (backend) backend->log(LogRecord{level, target, message});
}

}  // namespace tolvin
