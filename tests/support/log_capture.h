#pragma once

// Collects the records of the logging facade in memory while it lives.
//
//   LogCapture capture;                 // level Trace by default
//   TP_LOG_WARN("some::target", "x {}", 1);
//   capture.lines()  // {"WARN some::target: x 1"}
//
// The facade takes one back end per process, so the first LogCapture installs
// a forwarding back end for good; a test binary that uses LogCapture must not
// install a back end of its own. The facade's level is set while the capture
// lives and returns to Off after it.

#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace tolvin::testing {

class LogCapture {
 public:
  explicit LogCapture(LevelFilter level = LevelFilter::Trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The facade's maximum level while this capture lives.
  void set_level(LevelFilter level);

  // "LEVEL target: message" per record, in arrival order.
  std::vector<std::string> lines() const;
  void clear();

  void add(const LogRecord& record);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  LogCapture* previous_ = nullptr;
};

}  // namespace tolvin::testing
