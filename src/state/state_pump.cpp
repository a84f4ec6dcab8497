#include "state/state_pump.h"

#include <utility>

namespace tolvin {

void state_pump_step(AppHandle& app, MediaUpdate update, std::uint64_t now) {
  AppState& state = app.state();
  SessionDecision decision =
      state.media.with([&](MediaState& media) { return apply_and_decide(media, std::move(update), now); });
  state.decision.set(std::move(decision));
  // Artwork enrichment of the stored decision belongs here, before the snapshot.
  app.emit("media://changed", media_snapshot(state));
}

void run_state_loop(AppHandle& app, Receiver<MediaUpdate> updates, WallClock& clock) {
  while (auto update = updates.recv()) state_pump_step(app, std::move(*update), clock.now_ms());
}

}  // namespace tolvin
