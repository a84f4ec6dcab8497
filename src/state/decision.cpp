/*
 * Merges one media update into the shared MediaState and picks the session to show. apply stores
 * an upsert, or erases a removed session or schedules its removal. carry_out_due_removals then
 * drops sessions whose grace has ended. apply_and_decide scans the fresh sessions with
 * compare_sessions for the best one, and keeps the current active session until a different best
 * has stayed best for SWITCH_DELAY_MS. The switch candidate fields carry that wait from one call
 * to the next, so every call must work on the same MediaState under the media lock.
 */
#include "state/state_pump.h"

#include <utility>
#include <variant>

namespace tolvin {

namespace {

// Clamped at zero, so an age or wait whose start lies after now cannot wrap to a huge unsigned
// value; 5 - 9 gives 0.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// A timestamp in the future gives age 0, so such a session counts as fresh.
bool is_fresh(const MediaSession& s, std::uint64_t now) {
  return saturating_sub(now, s.metadata_timestamp) < SESSION_FRESH_MS;
}

int playback_rank(PlaybackState state) {
  switch (state) {
    case PlaybackState::Playing: return 0;
    case PlaybackState::Paused: return 1;
    case PlaybackState::Stopped: return 2;
  }
  return 2;
}

void apply(MediaState& media, MediaUpdate update, std::uint64_t now) {
  if (auto* removed = std::get_if<MediaUpdateRemoved>(&update)) {
    const std::string& id = removed->session_id;
    // Extension sessions stay until the grace deadline, so a short removal report does not drop
    // them; other sources are erased at once.
    if (is_extension_session_id(id)) {
      // A repeated removal restarts the grace period.
      media.pending_removals[id] = now + EXT_REMOVAL_GRACE_MS;
    } else {
      media.sessions.erase(id);
    }
    // The pin is cleared on any removal report, even while an extension session is still kept
    // through its grace period.
    if (media.pinned_session_id == id) media.pinned_session_id.reset();
    return;
  }
  auto& session = std::get<MediaUpdateUpsert>(update).session;
  // An upsert cancels a pending removal of the same id, so a session that comes back within its
  // grace period stays.
  media.pending_removals.erase(session.session_id);
  // The key is copied before the call because the same call moves the session, and argument
  // evaluation order is unspecified.
  std::string id = session.session_id;
  media.sessions.insert_or_assign(std::move(id), std::move(session));
}

void carry_out_due_removals(MediaState& media, std::uint64_t now) {
  for (auto it = media.pending_removals.begin(); it != media.pending_removals.end();) {
    // A deadline equal to now is already due: a removal at 1000 gets 121000, and a call at now
    // 121000 erases it.
    if (it->second <= now) {
      media.sessions.erase(it->first);
      // erase returns the next iterator, which keeps the loop valid while it removes entries.
      it = media.pending_removals.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

int completeness_score(const MediaSession& s) {
  const auto& c = s.capabilities;
  // Title and artist count twice and album not at all: title, artist and artwork alone give 2 + 2
  // + 1 = 5.
  return 2 * c.title + 2 * c.artist + c.artwork + c.duration + c.position + c.track_url;
}

std::weak_ordering compare_sessions(const MediaSession& a, const MediaSession& b,
                                    const std::optional<std::string>& pinned_session_id) {
  if (pinned_session_id) {
    bool a_pinned = a.session_id == *pinned_session_id;
    bool b_pinned = b.session_id == *pinned_session_id;
    // The pinned session beats every other; when both or neither match, the later keys decide.
    if (a_pinned != b_pinned) return a_pinned ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  if (auto c = playback_rank(a.playback_state) <=> playback_rank(b.playback_state); c != 0) return c;
  // b is compared against a so that the higher score, and in the next line the newer timestamp,
  // orders as less.
  if (auto c = completeness_score(b) <=> completeness_score(a); c != 0) return c;
  return b.metadata_timestamp <=> a.metadata_timestamp;
}

SessionDecision apply_and_decide(MediaState& media, MediaUpdate update, std::uint64_t now) {
  apply(media, std::move(update), now);
  carry_out_due_removals(media, now);

  // The first of the best in iteration order, as a stable sort would put it.
  const MediaSession* best = nullptr;
  for (const auto& [id, session] : media.sessions) {
    if (!is_fresh(session, now)) continue;
    // Only a strictly better session replaces best, so among equals the first in map iteration
    // order wins.
    if (!best || compare_sessions(session, *best, media.pinned_session_id) < 0) best = &session;
  }

  const MediaSession* active = nullptr;
  if (media.active_session_id) {
    auto it = media.sessions.find(*media.active_session_id);
    // The remembered active session counts only while it still exists and is fresh; otherwise the
    // else branch lets the best take over at once.
    if (it != media.sessions.end() && is_fresh(it->second, now)) active = &it->second;
  }

  const MediaSession* chosen = best;
  if (best && active && best->session_id != *media.active_session_id) {
    // A new candidate starts its wait and the active session keeps its place. Example: a candidate
    // is first best at 10000; at 12000 the active one still shows; at 13000, 3000 ms on, the
    // switch happens.
    if (media.switch_candidate_id != best->session_id) {
      media.switch_candidate_id = best->session_id;
      media.switch_candidate_since = now;
      chosen = active;
    } else if (media.switch_candidate_since &&
               saturating_sub(now, *media.switch_candidate_since) >= SWITCH_DELAY_MS) {
      media.active_session_id = best->session_id;
      media.switch_candidate_id.reset();
      media.switch_candidate_since.reset();
    } else {
      chosen = active;
    }
  } else {
    // With no contest the best session, or none, becomes active, and any waiting candidate is
    // forgotten.
    media.active_session_id = best ? std::optional<std::string>(best->session_id) : std::nullopt;
    media.switch_candidate_id.reset();
    media.switch_candidate_since.reset();
  }

  SessionDecision decision;
  if (chosen) decision.active = clone_session(*chosen);
  decision.known_session_ids.reserve(media.sessions.size());
  // Every stored id is listed, stale sessions and those awaiting removal included.
  for (const auto& entry : media.sessions) decision.known_session_ids.push_back(entry.first);
  return decision;
}

}  // namespace tolvin
