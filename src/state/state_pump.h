#pragma once

// The state pump: merges media updates, decides the active session and tells
// the window, once per message.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "state/app_handle.h"
#include "state/app_state.h"
#include "state/channel.h"
#include "state/media_session.h"

namespace tolvin {

// How long an extension session stays after its source reported it removed.
inline constexpr std::uint64_t EXT_REMOVAL_GRACE_MS = 120000;
// A session is fresh while it was reported less than this long ago.
inline constexpr std::uint64_t SESSION_FRESH_MS = 30000;
// How long a new best session must stay best before it replaces a fresh active one.
inline constexpr std::uint64_t SWITCH_DELAY_MS = 3000;

// 2 x title + 2 x artist + artwork + duration + position + trackUrl: 0..8.
int completeness_score(const MediaSession& session);

// less: a is the better session. Pin, playback state, completeness, recency.
std::weak_ordering compare_sessions(const MediaSession& a, const MediaSession& b,
                                    const std::optional<std::string>& pinned_session_id);

// Applies one message at `now` (Unix ms) and decides; the caller holds the
// media lock. Returns the decision to store.
SessionDecision apply_and_decide(MediaState& media, MediaUpdate update, std::uint64_t now);

// Messages handled back to back, the queue never empty, after which its
// emptying returns the freed memory to the system.
inline constexpr std::size_t BACKLOG_RELEASE_AFTER = 1000;

// One message, start to end: apply and decide under the media lock, store the
// decision, resolve artwork, then emit "media://changed" with the snapshot
// (made when the listener takes it; see AppHandle::emit_state).
void state_pump_step(AppHandle& app, MediaUpdate update, std::uint64_t now);

// The thread body; returns once every sender of the update channel is gone.
void run_state_loop(AppHandle& app, Receiver<MediaUpdate> updates,
                    WallClock& clock = system_wall_clock());

}  // namespace tolvin
