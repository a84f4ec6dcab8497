#pragma once

// Collects log records in memory. The facade takes one back end per process,
// so every test of this binary shares the one installed here.

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/log.h"

namespace tolvin::testing {

struct CapturedRecord {
  LogLevel level;
  std::string target;
  std::string message;
};

class CaptureLog final : public LogBackend {
 public:
  // Installs the capture on first use (at level Debug) and empties it.
  static CaptureLog& start() {
    static CaptureLog* log = [] {
      auto owned = std::make_unique<CaptureLog>();
      CaptureLog* raw = owned.get();
      if (!install_log_backend(std::move(owned))) throw std::runtime_error("another log back end is installed");
      set_max_log_level(LevelFilter::Debug);
      return raw;
    }();
    std::lock_guard g(log->lock_);
    log->records_.clear();
    return *log;
  }

  std::vector<CapturedRecord> records() {
    std::lock_guard g(lock_);
    return records_;
  }

  bool enabled(LogLevel, std::string_view) const override { return true; }
  void log(const LogRecord& r) override {
    std::lock_guard g(lock_);
    records_.push_back({r.level, std::string(r.target), std::string(r.message)});
  }
  void flush() override {}

 private:
  std::mutex lock_;
  std::vector<CapturedRecord> records_;
};

}  // namespace tolvin::testing
