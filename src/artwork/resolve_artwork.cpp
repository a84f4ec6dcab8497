#include "artwork/resolve_artwork.h"

#include "artwork/catalogue_lookup.h"
#include "artwork/cover_download.h"
#include "artwork/cover_upload.h"
#include "artwork/title_match.h"
#include "common/log.h"
#include "state/app_state.h"

namespace tolvin {

namespace {

constexpr std::string_view LOG_TARGET = "tolvin_player_lib";

// What of the active session is looked at here: all but the text of its own
// cover, which may be megabytes long and is wanted only for an upload, while
// this runs for every message of the update channel.
struct ActiveSession {
  std::string session_id;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> artwork_url;
  std::optional<std::string> track_url;
  bool has_local_artwork = false;
};

std::optional<ActiveSession> active_copy(AppState& state) {
  return state.decision.with([](std::optional<SessionDecision>& decision) -> std::optional<ActiveSession> {
    if (!decision || !decision->active) return std::nullopt;
    const MediaSession& s = *decision->active;
    return ActiveSession{s.session_id, s.title, s.artist, s.artwork_url, s.track_url, s.local_artwork_url.has_value()};
  });
}

// The active session's own cover. The decision is stored only by the state
// pump, on the thread that resolves its artwork: it is still the one copied
// above.
std::optional<std::string> active_local_artwork(AppState& state, const std::string& session_id) {
  return state.decision.with([&](std::optional<SessionDecision>& decision) -> std::optional<std::string> {
    if (!decision || !decision->active || decision->active->session_id != session_id) return std::nullopt;
    return decision->active->local_artwork_url;
  });
}

}  // namespace

void resolve_artwork(AppState& state) {
  std::optional<ActiveSession> found = active_copy(state);
  if (!found) return;
  const ActiveSession& session = *found;
  if (session.artwork_url && session.has_local_artwork) return;

  std::optional<CoverHit> hit;
  if (session.title && session.artist && !normalize_title(*session.title).empty())
    hit = lookup_cover(state, *session.artist, *session.title);

  std::optional<std::string> artwork = session.artwork_url;
  if (!artwork && hit) artwork = hit->artwork_url;
  std::optional<std::string> track = session.track_url;
  if (!track && hit) track = hit->track_url;

  if (!artwork) {
    bool upload = state.settings.with([](Settings& s) { return s.upload_covers; });
    if (!upload || !session.has_local_artwork) return;
    auto own_cover = active_local_artwork(state, session.session_id);
    if (!own_cover) return;
    auto image = decode_image_data_url(*own_cover);
    if (!image) return;
    artwork = upload_cover(state, *image);
    if (!artwork) return;
  }

  if (artwork == session.artwork_url && track == session.track_url) return;

  TP_LOG_DEBUG(LOG_TARGET, "publishing cover: {}", *artwork);

  std::optional<std::string> local;
  if (!session.has_local_artwork) {
    if (auto cached = state.local_artwork_cache.get(*artwork)) {
      local = *cached;
    } else if (state.download_retry.may_try(*artwork, state.artwork_clock.now())) {
      CoverDownload download = fetch_cover_data_url(*state.web_client, *artwork);
      local = download.data_url;
      // A download lost to an outage is tried again after the retry time.
      if (download.lasting)
        state.local_artwork_cache.insert(*artwork, local);
      else
        state.download_retry.failed(*artwork, state.artwork_clock.now());
    }
  }

  state.decision.with([&](std::optional<SessionDecision>& decision) {
    if (!decision || !decision->active || decision->active->session_id != session.session_id) return;
    MediaSession& active = *decision->active;
    active.artwork_url = *artwork;
    active.capabilities.artwork = true;
    if (!active.local_artwork_url && local) active.local_artwork_url = std::move(local);
    if (!active.track_url) {
      active.track_url = track;
      active.capabilities.track_url = track.has_value();
    }
    active.metadata_timestamp = wall_clock_ms();
  });
}

}  // namespace tolvin
