/*
 * Pins down how a `MediaSession` is written to JSON in two shapes, how playback states are named,
 * that `clone_session` gives an equal but independent copy, and which ids count as extension
 * sessions. The record form writes keys in declaration order and the value form in byte-sorted
 * order. Both write an unset optional as null rather than leaving the key out. `full_session`
 * fills every field and `sparse_session` leaves the optionals unset, so each serialisation test
 * covers both the present and the null path.
 */
#include "state/media_session.h"

#include <gtest/gtest.h>

#include "common/json_text.h"

namespace tolvin {
namespace {

// Every optional is filled, with an escaped quote and a non-ASCII letter in the title, to check
// that string escaping and UTF-8 survive.
MediaSession full_session() {
  MediaSession s;
  s.session_id = "ext:Spotify";
  s.source_name = "Spotify";
  s.title = "Tä \"x\"";
  s.artist = "A";
  s.album = "B";
  s.artwork_url = "https://i.scdn.co/image/1";
  s.local_artwork_url = "data:image/png;base64,AA==";
  // The largest unsigned 64-bit value, so the JSON must print it as an exact integer and not round
  // it through a double.
  s.duration_ms = 18446744073709551615ull;
  s.position_ms = 5;
  s.position_updated_at = 1797260762000;
  s.playback_state = PlaybackState::Paused;
  s.track_url = "https://open.spotify.com/track/1";
  s.metadata_timestamp = 1797260762001;
  // The flags go in the order title, artist, album, artwork, duration, position, trackUrl, as the
  // expected JSON shows; alternating values catch any two swapped fields.
  s.capabilities = {true, false, true, false, true, false, true};
  return s;
}

// Only the required fields are set, so the optionals come out as null while `durationMs` and the
// unset `metadataTimestamp` come out as plain 0.
MediaSession sparse_session() {
  MediaSession s;
  s.session_id = "unknown";
  s.source_name = "";
  s.duration_ms = 0;
  s.playback_state = PlaybackState::Stopped;
  return s;
}

TEST(MediaSessionJson, RecordFormKeepsDeclarationOrder) {
  EXPECT_EQ(compact_json(session_record_json(full_session())),
            R"({"sessionId":"ext:Spotify","sourceName":"Spotify","title":"Tä \"x\"","artist":"A","album":"B",)"
            R"("artworkUrl":"https://i.scdn.co/image/1","localArtworkUrl":"data:image/png;base64,AA==",)"
            R"("durationMs":18446744073709551615,"positionMs":5,"positionUpdatedAt":1797260762000,)"
            R"("playbackState":"paused","trackUrl":"https://open.spotify.com/track/1",)"
            R"("metadataTimestamp":1797260762001,"capabilities":{"title":true,"artist":false,"album":true,)"
            R"("artwork":false,"duration":true,"position":false,"trackUrl":true}})");
  EXPECT_EQ(compact_json(session_record_json(sparse_session())),
            R"({"sessionId":"unknown","sourceName":"","title":null,"artist":null,"album":null,)"
            R"("artworkUrl":null,"localArtworkUrl":null,"durationMs":0,"positionMs":null,)"
            R"("positionUpdatedAt":null,"playbackState":"stopped","trackUrl":null,"metadataTimestamp":0,)"
            R"("capabilities":{"title":false,"artist":false,"album":false,"artwork":false,)"
            R"("duration":false,"position":false,"trackUrl":false}})");
}

// Same data as the record form, but every object, nested capabilities included, has its keys
// sorted by bytes: `sessionId` precedes `sourceName` and `title` precedes `trackUrl`.
TEST(MediaSessionJson, ValueFormKeepsByteOrder) {
  EXPECT_EQ(compact_json(session_value_json(full_session())),
            R"({"album":"B","artist":"A","artworkUrl":"https://i.scdn.co/image/1","capabilities":)"
            R"({"album":true,"artist":false,"artwork":false,"duration":true,"position":false,"title":true,)"
            R"("trackUrl":true},"durationMs":18446744073709551615,"localArtworkUrl":"data:image/png;base64,AA==",)"
            R"("metadataTimestamp":1797260762001,"playbackState":"paused","positionMs":5,)"
            R"("positionUpdatedAt":1797260762000,"sessionId":"ext:Spotify","sourceName":"Spotify",)"
            R"("title":"Tä \"x\"","trackUrl":"https://open.spotify.com/track/1"})");
  EXPECT_EQ(compact_json(session_value_json(sparse_session())),
            R"({"album":null,"artist":null,"artworkUrl":null,"capabilities":{"album":false,"artist":false,)"
            R"("artwork":false,"duration":false,"position":false,"title":false,"trackUrl":false},)"
            R"("durationMs":0,"localArtworkUrl":null,"metadataTimestamp":0,"playbackState":"stopped",)"
            R"("positionMs":null,"positionUpdatedAt":null,"sessionId":"unknown","sourceName":"",)"
            R"("title":null,"trackUrl":null})");
}

TEST(MediaSessionJson, PlaybackStateNames) {
  EXPECT_EQ(playback_state_name(PlaybackState::Playing), "playing");
  EXPECT_EQ(playback_state_name(PlaybackState::Paused), "paused");
  EXPECT_EQ(playback_state_name(PlaybackState::Stopped), "stopped");
}

// Changing the copy's title and a capability flag must leave the original as it was, so the copy
// shares no storage with it.
TEST(MediaSession, CloneIsEqualAndIndependent) {
  MediaSession original = full_session();
  MediaSession copy = clone_session(original);
  EXPECT_EQ(copy, original);
  copy.title->append(" changed");
  copy.capabilities.title = false;
  EXPECT_EQ(*original.title, "Tä \"x\"");
  EXPECT_TRUE(original.capabilities.title);
}

// The match is a case-sensitive prefix at the very start: the bare prefix alone qualifies, while
// other casing, a leading space, a missing colon or the prefix later in the string does not.
TEST(MediaSession, ExtensionIdsStartWithTheExactPrefix) {
  EXPECT_TRUE(is_extension_session_id("ext:"));
  EXPECT_TRUE(is_extension_session_id("ext:Spotify"));
  EXPECT_FALSE(is_extension_session_id("EXT:Spotify"));
  EXPECT_FALSE(is_extension_session_id("Ext:Spotify"));
  EXPECT_FALSE(is_extension_session_id(" ext:Spotify"));
  EXPECT_FALSE(is_extension_session_id("ext"));
  EXPECT_FALSE(is_extension_session_id("Spotify.exe ext:"));
  EXPECT_FALSE(is_extension_session_id(""));
}

}  // namespace
}  // namespace tolvin
