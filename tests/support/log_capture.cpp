/*
 * Routes every logging facade record to the most recently constructed live LogCapture. Each
 * constructor installs the forwarding back end on first use and pushes itself onto a chain through
 * previous_. Each destructor pops back to the previous capture, and the level becomes Off once no
 * capture remains.
 */
#include "support/log_capture.h"

#include <fmt/format.h>

#include <stdexcept>

namespace tolvin::testing {

namespace {

std::mutex g_mutex;
// This is the innermost live capture. log holds g_mutex while calling add, so a destructor waits
// until any record in progress is stored.
LogCapture* g_active = nullptr;

class ForwardingBackend final : public LogBackend {
 public:
  bool enabled(LogLevel, std::string_view) const override { return true; }
  void log(const LogRecord& record) override {
    std::lock_guard lock(g_mutex);
    if (g_active) g_active->add(record);
  }
  void flush() override {}
};

void install_once() {
  // The static runs installation once per process, so if it failed, every later LogCapture
  // construction throws again.
  static const bool installed = install_log_backend(std::make_unique<ForwardingBackend>());
  if (!installed) throw std::logic_error("another log back end is already installed");
}

}  // namespace

LogCapture::LogCapture(LevelFilter level) {
  install_once();
  std::lock_guard lock(g_mutex);
  previous_ = g_active;
  g_active = this;
  set_max_log_level(level);
}

LogCapture::~LogCapture() {
  std::lock_guard lock(g_mutex);
  g_active = previous_;
  if (!previous_) set_max_log_level(LevelFilter::Off);
}

void LogCapture::set_level(LevelFilter level) { set_max_log_level(level); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void LogCapture::add(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  // g_mutex is always taken before mutex_ on this path, so the two locks keep one order.
  lines_.push_back(fmt::format("{} {}: {}", log_level_name(record.level), record.target, record.message));
}

}  // namespace tolvin::testing
