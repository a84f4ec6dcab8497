#pragma once

// How threads and commands reach the shared state and the window. The shell
// implements it on the real window; tests record with it.

#include <nlohmann/json.hpp>

#include <functional>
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
  // The same for a payload that is a whole state, of which listeners keep
  // only the newest: `make` may run later, on another thread, and not at all
  // when a newer one of the same event comes first.
  virtual void emit_state(std::string_view event, std::function<nlohmann::json()> make) {
    emit(event, make());
  }
};

}  // namespace tolvin
