#pragma once

// An application handle for tests: hands out a given AppState and records
// every emitted event. Safe to emit from any thread.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_handle.h"
#include "state/app_state.h"

namespace tolvin::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

class RecordingAppHandle : public AppHandle {
 public:
  explicit RecordingAppHandle(AppState& state) : state_(state) {}

  AppState& state() override { return state_; }
  void emit(std::string_view event, const nlohmann::json& payload) override;

  std::vector<RecordedEvent> events() const;
  // Payloads of the events with this name, in emit order.
  std::vector<nlohmann::json> payloads(std::string_view event) const;
  // False when fewer than `count` events arrived within the time-out.
  bool wait_for_events(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear();

 private:
  AppState& state_;
  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  std::vector<RecordedEvent> events_;
};

}  // namespace tolvin::testing
