#include "state/app_state.h"

#include "discord/client/discord_client.h"

namespace tolvin {

MediaSnapshot media_snapshot(AppState& state) {
  // Copied under the lock and released before the Discord client is asked.
  std::optional<SessionDecision> decision = state.decision.get();
  bool connected = state.discord->is_connected();
  return build_media_snapshot(decision, connected, state.suspended.load());
}

}  // namespace tolvin
