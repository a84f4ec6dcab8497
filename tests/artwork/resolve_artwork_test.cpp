/*
 * Tests resolve_artwork, which takes the active session of the state's current SessionDecision,
 * finds a cover and track address for it, downloads a local data URL copy, and writes an enriched
 * copy back into the decision only. The fixture serves fake search, cover and upload hosts from
 * the local server; the helpers set and read the decision and count the log lines that announce a
 * published cover. The tests cover when no lookup runs, caching of results and of failures against
 * the fake clock, uploading the session's own image, dropping a result for a session that stopped
 * being active, and the path through state_pump_step.
 */
#include "artwork/resolve_artwork.h"

#include <gtest/gtest.h>

#include <atomic>

#include "artwork/base64.h"
#include "artwork_fixture.h"
#include "state/state_pump.h"
#include "support/recording_app_handle.h"

namespace tolvin::testing {
namespace {

constexpr const char* COVER = "https://is1-ssl.mzstatic.com/image/thumb/600x600bb.jpg";
constexpr const char* TRACK = "https://music.apple.com/track/7";

// Builds a playing session whose artist and title capabilities follow whether each value is
// present; the timestamp of 1000 lets tests see that enrichment raises it.
MediaSession playing(std::string id, std::optional<std::string> artist, std::optional<std::string> title) {
  MediaSession s;
  s.session_id = std::move(id);
  s.source_name = "Player";
  s.artist = std::move(artist);
  s.title = std::move(title);
  s.capabilities.artist = s.artist.has_value();
  s.capabilities.title = s.title.has_value();
  s.playback_state = PlaybackState::Playing;
  s.metadata_timestamp = 1000;
  return s;
}

class ResolveArtworkTest : public ArtworkNetTest {
 protected:
  void SetUp() override {
    ArtworkNetTest::SetUp();
    // Only a search term containing Known gets a result; its 100x100 artwork address comes back
    // from resolve_artwork as the 600x600 COVER.
    on_host("itunes.apple.com", [](const TestRequest& r) {
      if (param_of(r.target, "term").find("Known") == std::string::npos)
        return json_answer(R"({"results":[]})");
      return json_answer(std::string(R"({"results":[{"trackName":"Known Song","artworkUrl100":")") +
                         "https://is1-ssl.mzstatic.com/image/thumb/100x100bb.jpg" + R"(","trackViewUrl":")" +
                         TRACK + R"("}]})");
    });
    // The other search host always answers with an empty list, so every cover found comes from the
    // first.
    on_host("api.deezer.com", [](const TestRequest&) { return json_answer(R"({"data":[]})"); });
    on_host("is1-ssl.mzstatic.com", [](const TestRequest&) {
      return TestResponse{200, {{"Content-Type", "image/jpeg"}}, "JPG"};
    });
    // The upload host answers with a plain-text address, which becomes the artwork URL after an
    // upload.
    on_host("catbox.moe", [](const TestRequest&) {
      return TestResponse{200, {}, "https://files.catbox.moe/up.png"};
    });
  }

  void decide(const std::optional<MediaSession>& active) {
    state->decision.set(SessionDecision{active, {active ? active->session_id : "other"}});
  }
  std::optional<MediaSession> decided() {
    auto d = state->decision.get();
    return d ? d->active : std::nullopt;
  }
  std::size_t publishing_lines() {
    std::size_t n = 0;
    for (const auto& line : log.lines())
      if (line.rfind("DEBUG tolvin_player_lib: publishing cover: ", 0) == 0) ++n;
    return n;
  }
};

TEST_F(ResolveArtworkTest, WithoutAnActiveSessionNothingHappens) {
  resolve_artwork(*state);
  // With no decision at all, the call leaves none behind.
  EXPECT_FALSE(state->decision.get());
  decide(std::nullopt);
  resolve_artwork(*state);
  EXPECT_FALSE(decided());
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(ResolveArtworkTest, SessionWithBothAddressesIsLeftAlone) {
  auto s = playing("a", "Artist", "Known Song");
  s.artwork_url = "https://i.ytimg.com/vi/x/hq.jpg";
  s.local_artwork_url = "data:image/png;base64,AAAA";
  decide(s);
  resolve_artwork(*state);
  // Both addresses present: the decision stays equal, and nothing is requested or logged.
  EXPECT_EQ(decided(), s);
  EXPECT_TRUE(server->requests().empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ResolveArtworkTest, FoundCoverEnrichesOnlyTheDecision) {
  auto s = playing("a", "Artist", "Known Song");
  // The session is also stored among the media sessions, so the test can check that enrichment
  // leaves that record unchanged.
  state->media.with([&](MediaState& m) { m.sessions[s.session_id] = s; });
  decide(s);
  resolve_artwork(*state);

  auto enriched = decided();
  ASSERT_TRUE(enriched);
  EXPECT_EQ(enriched->artwork_url, "https://is1-ssl.mzstatic.com/image/thumb/600x600bb.jpg");
  EXPECT_EQ(enriched->local_artwork_url, "data:image/jpeg;base64," + base64_encode(std::string("JPG")));
  EXPECT_EQ(enriched->track_url, TRACK);
  EXPECT_TRUE(enriched->capabilities.artwork);
  EXPECT_TRUE(enriched->capabilities.track_url);
  // Enrichment raises the timestamp above the 1000 the helper set.
  EXPECT_GT(enriched->metadata_timestamp, 1000u);
  EXPECT_EQ(publishing_lines(), 1u);
  EXPECT_EQ(state->media.get().sessions.at("a"), s);  // the sources' record stays as sent

  // The next decision carries the plain session again: the same result comes
  // from the caches without a request, and the line repeats.
  const std::size_t requests = server->requests().size();
  decide(s);
  resolve_artwork(*state);
  auto again = decided();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->artwork_url, enriched->artwork_url);
  EXPECT_EQ(again->local_artwork_url, enriched->local_artwork_url);
  // No new request: both the lookup and the download came from the caches.
  EXPECT_EQ(server->requests().size(), requests);
  EXPECT_EQ(publishing_lines(), 2u);
}

TEST_F(ResolveArtworkTest, LocalCopyLostToAnOutageComesAfterTheRetryTime) {
  std::atomic<bool> down{true};
  {
    std::lock_guard g(routes_lock);
    // Inserted at the front, this handler answers for the cover host in place of the fixture's
    // own, so the test controls when downloads fail.
    routes.insert(routes.begin(), {"is1-ssl.mzstatic.com", [&](const TestRequest&) {
                                     if (down) return TestResponse{503, {}, "busy"};
                                     return TestResponse{200, {{"Content-Type", "image/jpeg"}}, "JPG"};
                                   }});
  }
  auto s = playing("a", "Artist", "Known Song");
  decide(s);
  resolve_artwork(*state);
  ASSERT_TRUE(decided());
  EXPECT_EQ(decided()->artwork_url, COVER);
  // The cover address is still found; only the local copy is missing, lost to a 503 that is not a
  // lasting outcome.
  EXPECT_FALSE(decided()->local_artwork_url);

  down = false;
  // Within the retry time the next decisions do not download again.
  const std::size_t requests = server->requests().size();
  // One second short of ARTWORK_RETRY_AFTER, the remembered failure still holds and the server
  // sees no request.
  clock.advance(ARTWORK_RETRY_AFTER - std::chrono::seconds(1));
  decide(s);
  resolve_artwork(*state);
  EXPECT_FALSE(decided()->local_artwork_url);
  EXPECT_EQ(server->requests().size(), requests);

  // The last second reaches the retry time exactly, so the download runs again and succeeds.
  clock.advance(std::chrono::seconds(1));
  decide(s);
  resolve_artwork(*state);
  ASSERT_TRUE(decided());
  EXPECT_EQ(decided()->local_artwork_url, "data:image/jpeg;base64," + base64_encode(std::string("JPG")));
}

TEST_F(ResolveArtworkTest, LookupNeedsAnArtistAndANonEmptyTitle) {
  decide(playing("a", std::nullopt, "Known Song"));
  resolve_artwork(*state);
  // A title made only of a bracket group normalises to nothing, so no search runs.
  decide(playing("b", "Artist", "(Known Song)"));
  resolve_artwork(*state);
  EXPECT_TRUE(server->requests().empty());
  EXPECT_FALSE(decided()->artwork_url);

  decide(playing("c", "", "Known Song"));  // an empty artist still searches
  resolve_artwork(*state);
  EXPECT_EQ(decided()->artwork_url, COVER);
  // The empty artist adds nothing to the query, which holds only the percent-encoded title.
  EXPECT_EQ(param_of(requests_to("itunes.apple.com").at(0).target, "term"), "Known%20Song");
}

TEST_F(ResolveArtworkTest, OwnTrackUrlWins) {
  auto s = playing("a", "Artist", "Known Song");
  s.track_url = "https://example.org/own";
  decide(s);
  resolve_artwork(*state);
  // The found cover is still used, but the session's own track_url is kept.
  EXPECT_EQ(decided()->artwork_url, COVER);
  EXPECT_EQ(decided()->track_url, "https://example.org/own");
  EXPECT_FALSE(decided()->capabilities.track_url);  // as the source set it
}

TEST_F(ResolveArtworkTest, OwnImageIsUploadedOnlyWhenAllowed) {
  auto s = playing("a", "Artist", "Unknown Song");
  s.local_artwork_url = "data:image/png;base64,iVBORw0KGgo=";
  decide(s);
  resolve_artwork(*state);  // uploadCovers is off by default
  // Without permission, the decision stays unchanged and nothing is published.
  EXPECT_EQ(decided(), s);
  EXPECT_TRUE(requests_to("catbox.moe").empty());
  EXPECT_EQ(publishing_lines(), 0u);

  state->settings.with([](Settings& settings) { settings.upload_covers = true; });
  // The same decision is resolved again after the setting changes; the search finds nothing for
  // this title, so the uploaded image's address becomes the artwork URL.
  resolve_artwork(*state);
  ASSERT_EQ(requests_to("catbox.moe").size(), 1u);
  EXPECT_EQ(decided()->artwork_url, "https://files.catbox.moe/up.png");
  // The local copy remains the session's own data URL.
  EXPECT_EQ(decided()->local_artwork_url, s.local_artwork_url);
  EXPECT_TRUE(decided()->capabilities.artwork);
}

TEST_F(ResolveArtworkTest, ResultForASessionNoLongerActiveIsDropped) {
  // While the search runs, another session becomes active.
  {
    std::lock_guard g(routes_lock);
    routes.insert(
        routes.begin(),
        {"itunes.apple.com", [this](const TestRequest&) {
           decide(playing("b", "Other", "Other"));
           return json_answer(
               R"({"results":[{"trackName":"Known Song","artworkUrl100":"https://is1-ssl.mzstatic.com/a.jpg"}]})");
         }});
  }
  decide(playing("a", "Artist", "Known Song"));
  resolve_artwork(*state);
  auto now_active = decided();
  ASSERT_TRUE(now_active);
  EXPECT_EQ(now_active->session_id, "b");
  // The result found for session a is not written onto b's decision.
  EXPECT_FALSE(now_active->artwork_url);
  EXPECT_EQ(state->lookup_cache.size(), 1u);  // the cache keeps what was found
}

TEST_F(ResolveArtworkTest, StatePumpEmitsTheEnrichedDecision) {
  // app collects the emitted payloads, which are read back below by event name.
  RecordingAppHandle app(*state);
  auto s = playing("a", "Artist", "Known Song");
  // The update carries the current wall-clock time, both in the session and as the step's time.
  s.metadata_timestamp = wall_clock_ms();
  state_pump_step(app, MediaUpdateUpsert{s}, s.metadata_timestamp);
  auto payloads = app.payloads("media://changed");
  ASSERT_EQ(payloads.size(), 1u);
  // The emitted JSON uses camelCase names for the enriched fields.
  const auto& active = payloads[0]["decision"]["active"];
  EXPECT_EQ(active["artworkUrl"], COVER);
  EXPECT_EQ(active["trackUrl"], TRACK);
  EXPECT_EQ(active["capabilities"]["artwork"], true);
  // The stored session still has no artwork URL: only the emitted decision is enriched.
  EXPECT_FALSE(state->media.get().sessions.at("a").artwork_url);
}

}  // namespace
}  // namespace tolvin::testing
