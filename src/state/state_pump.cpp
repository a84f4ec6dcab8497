#include "state/state_pump.h"

#include <utility>

#include "artwork/resolve_artwork.h"
#include "platform/memory.h"

namespace tolvin {

void state_pump_step(AppHandle& app, MediaUpdate update, std::uint64_t now) {
  AppState& state = app.state();
  SessionDecision decision =
      state.media.with([&](MediaState& media) { return apply_and_decide(media, std::move(update), now); });
  state.decision.set(std::move(decision));
  // May block for seconds (searches, downloads, uploads); updates queue meanwhile.
  resolve_artwork(state);
  // Made when the window takes it: of a run of updates faster than the page
  // can show, only the newest snapshot is built.
  app.emit_state("media://changed", [&state] { return media_snapshot(state); });
}

void run_state_loop(AppHandle& app, Receiver<MediaUpdate> updates, WallClock& clock) {
  std::size_t backlog_run = 0;  // messages handled since the queue was last empty
  for (;;) {
    auto next = updates.try_recv();
    if (next.status != RecvStatus::Ok) {
      // A flood has drained: what its queue held goes back to the system.
      if (backlog_run >= BACKLOG_RELEASE_AFTER) platform::release_free_memory();
      backlog_run = 0;
      next.value = updates.recv();
      if (!next.value) return;
    }
    state_pump_step(app, std::move(*next.value), clock.now_ms());
    ++backlog_run;
  }
}

}  // namespace tolvin
