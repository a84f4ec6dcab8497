#include "state/state_pump.h"

#include <utility>

#include "artwork/resolve_artwork.h"

namespace tolvin {

void state_pump_step(AppHandle& app, MediaUpdate update, std::uint64_t now) {
  AppState& state = app.state();
  SessionDecision decision =
      state.media.with([&](MediaState& media) { return apply_and_decide(media, std::move(update), now); });
  state.decision.set(std::move(decision));
  // May block for seconds (searches, downloads, uploads); updates queue meanwhile.
  resolve_artwork(state);
  app.emit("media://changed", media_snapshot(state));
}

void run_state_loop(AppHandle& app, Receiver<MediaUpdate> updates, WallClock& clock) {
  while (auto update = updates.recv()) state_pump_step(app, std::move(*update), clock.now_ms());
}

}  // namespace tolvin
