#pragma once

// How threads and commands reach the shared state and the window. The shell
// implements it on the real window; tests record with it.

#include <nlohmann/json.hpp>

#include <string_view>

namespace tolvin {

struct AppState;

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The one registered AppState; never misses in an assembled program.
  virtual AppState& state() = 0;
  // Sends the event to every listener. Callable from any thread; a failure
  // to deliver is swallowed, nobody retries.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace tolvin
