#include "state/app_state.h"

#include <gtest/gtest.h>

#include "common/json_text.h"

namespace tolvin {
namespace {

TEST(MediaSnapshot, BeforeTheFirstMessageTheDecisionIsNull) {
  EXPECT_EQ(compact_json(build_media_snapshot(std::nullopt, false, false)),
            R"({"decision":null,"discord":"disconnected","platformLimited":false,"suspended":false})");
  EXPECT_EQ(compact_json(build_media_snapshot(std::nullopt, true, true)),
            R"({"decision":null,"discord":"connected","platformLimited":false,"suspended":true})");
}

TEST(MediaSnapshot, AllSessionsStaleGivesANullActiveAndStillListsTheIds) {
  SessionDecision d;
  d.known_session_ids = {"spotify.desktop", "ext:YouTube Music"};
  EXPECT_EQ(compact_json(build_media_snapshot(d, false, false)),
            R"({"decision":{"active":null,"known_session_ids":["spotify.desktop","ext:YouTube Music"]},)"
            R"("discord":"disconnected","platformLimited":false,"suspended":false})");
  EXPECT_EQ(compact_json(build_media_snapshot(SessionDecision{}, false, false)),
            R"({"decision":{"active":null,"known_session_ids":[]},)"
            R"("discord":"disconnected","platformLimited":false,"suspended":false})");
}

TEST(MediaSnapshot, ActiveSessionIsWrittenAsAValueWithKeysInByteOrder) {
  MediaSession s;
  s.session_id = "ext:Spotify";
  s.source_name = "Spotify";
  s.title = "Ода";
  s.duration_ms = 0;
  s.playback_state = PlaybackState::Paused;
  s.metadata_timestamp = 1700000000000;
  s.capabilities.title = true;
  s.capabilities.duration = true;
  SessionDecision d{s, {"ext:Spotify"}};
  EXPECT_EQ(compact_json(build_media_snapshot(d, true, false)),
            R"({"decision":{"active":{"album":null,"artist":null,"artworkUrl":null,)"
            R"("capabilities":{"album":false,"artist":false,"artwork":false,"duration":true,)"
            R"("position":false,"title":true,"trackUrl":false},"durationMs":0,"localArtworkUrl":null,)"
            R"("metadataTimestamp":1700000000000,"playbackState":"paused","positionMs":null,)"
            R"("positionUpdatedAt":null,"sessionId":"ext:Spotify","sourceName":"Spotify",)"
            R"("title":"Ода","trackUrl":null},"known_session_ids":["ext:Spotify"]},)"
            R"("discord":"connected","platformLimited":false,"suspended":false})");
}

}  // namespace
}  // namespace tolvin
