/*
 * Every copy of a Responder shares one Shared holding the sink and an atomic flag. Whichever of
 * resolve, resolve_ordered or reject exchanges the flag first calls the sink, and later calls do
 * nothing.
 */
#include <atomic>

#include "common/json_text.h"
#include "platform/desktop/desktop_app.h"

namespace tolvin::platform {

struct Responder::Shared {
  explicit Shared(Sink s) : sink(std::move(s)) {}
  ~Shared() {
    // If no copy ever answered, the last copy to go away sends this rejection, so every call gets
    // an answer.
    if (!answered.exchange(true)) sink(false, "the command gave no answer");
  }
  Sink sink;
  std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>(std::move(sink))) {}

void Responder::resolve(const nlohmann::json& value) {
  if (!shared_->answered.exchange(true)) shared_->sink(true, compact_json(value));
}

void Responder::resolve_ordered(const nlohmann::ordered_json& value) {
  if (!shared_->answered.exchange(true)) shared_->sink(true, compact_json(value));
}

void Responder::reject(std::string text) {
  if (!shared_->answered.exchange(true)) shared_->sink(false, std::move(text));
}

}  // namespace tolvin::platform
