#include "state/app_state.h"

namespace tolvin {

MediaSnapshot media_snapshot(AppState& state) {
  // Copied under the lock and released before Discord's pipe lock is taken.
  std::optional<SessionDecision> decision = state.decision.get();
  bool connected = state.discord->is_connected();
  return build_media_snapshot(decision, connected, state.suspended.load());
}

}  // namespace tolvin
