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

std::optional<MediaSession> active_copy(AppState& state) {
  return state.decision.with([](std::optional<SessionDecision>& decision) -> std::optional<MediaSession> {
    if (!decision || !decision->active) return std::nullopt;
    return clone_session(*decision->active);
  });
}

}  // namespace

void resolve_artwork(AppState& state) {
  std::optional<MediaSession> found = active_copy(state);
  if (!found) return;
  const MediaSession& session = *found;
  if (session.artwork_url && session.local_artwork_url) return;

  std::optional<CoverHit> hit;
  if (session.title && session.artist && !normalize_title(*session.title).empty())
    hit = lookup_cover(state, *session.artist, *session.title);

  std::optional<std::string> artwork = session.artwork_url;
  if (!artwork && hit) artwork = hit->artwork_url;
  std::optional<std::string> track = session.track_url;
  if (!track && hit) track = hit->track_url;

  if (!artwork) {
    bool upload = state.settings.with([](Settings& s) { return s.upload_covers; });
    if (!upload || !session.local_artwork_url) return;
    auto image = decode_image_data_url(*session.local_artwork_url);
    if (!image) return;
    artwork = upload_cover(state, *image);
    if (!artwork) return;
  }

  if (artwork == session.artwork_url && track == session.track_url) return;

  TP_LOG_DEBUG(LOG_TARGET, "publishing cover: {}", *artwork);

  std::optional<std::string> local;
  if (!session.local_artwork_url) {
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
