/*
 * Builds the JSON snapshot the window receives from the stored decision, the Discord connection
 * flag and the suspend flag. A missing decision or active session becomes null.
 */
#include "state/app_state.h"

namespace tolvin {

nlohmann::json session_decision_json(const SessionDecision& decision) {
  nlohmann::json j = nlohmann::json::object();
  j["active"] = decision.active ? session_value_json(*decision.active) : nlohmann::json(nullptr);
  j["known_session_ids"] = decision.known_session_ids;
  return j;
}

MediaSnapshot build_media_snapshot(const std::optional<SessionDecision>& decision,
                                   bool discord_connected, bool suspended) {
  MediaSnapshot j = MediaSnapshot::object();
  j["decision"] = decision ? session_decision_json(*decision) : nlohmann::json(nullptr);
  j["discord"] = discord_connected ? "connected" : "disconnected";
  // Always false in this build of the snapshot.
  j["platformLimited"] = false;
  j["suspended"] = suspended;
  return j;
}

}  // namespace tolvin
