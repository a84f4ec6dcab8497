/*
 * Unit-tests `apply_and_decide`, which applies one `MediaUpdate` to a `MediaState` at a given wall
 * time and returns the active session plus every known id. It also tests the ranking helpers the
 * decision uses. Each Scenario feeds its messages in order into one `MediaState`, optionally
 * pinned, and checks the chosen session and the stored active id after every step. The scenarios
 * cover the removal grace for extension sessions, the switch delay, staleness and pinning. The
 * remaining tests cover record replacement, the completeness score and `compare_sessions`.
 */
#include "state/state_pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tolvin {
namespace {

using PS = PlaybackState;

// Capability sets by their score.
SessionCapabilities caps_score(int score) {
  // Score 8 falls through to add title and artist on top of four one-point flags; album is also
  // set but scores nothing. A score not listed gives no capabilities.
  SessionCapabilities c;
  switch (score) {
    case 8: c.album = c.artwork = c.duration = c.position = c.track_url = true; [[fallthrough]];
    case 4: c.title = c.artist = true; break;
    case 5: c.title = c.artist = c.duration = true; break;
    case 0: break;
  }
  return c;
}

// The defaults give a playing session with title and artist, score 4; the title embeds the id, so
// records for different ids differ.
MediaSession session(std::string id, std::uint64_t reported_at, PS state = PS::Playing, int score = 4) {
  MediaSession s;
  s.session_id = std::move(id);
  s.source_name = "Player";
  s.title = "Song of " + s.session_id;
  s.artist = "Artist";
  s.playback_state = state;
  s.metadata_timestamp = reported_at;
  s.capabilities = caps_score(score);
  return s;
}

MediaUpdate up(std::string id, std::uint64_t reported_at, PS state = PS::Playing, int score = 4) {
  return MediaUpdateUpsert{session(std::move(id), reported_at, state, score)};
}
MediaUpdate removed(std::string id) { return MediaUpdateRemoved{std::move(id)}; }

struct Step {
  // The wall time passed to `apply_and_decide`; it may repeat between steps, as in the pinned
  // removal scenario.
  std::uint64_t at;
  MediaUpdate message;
  std::optional<std::string> active;                      // nullopt: no active session
  std::optional<std::vector<std::string>> known = {};      // checked when given, any order
};

struct Scenario {
  std::string name;
  std::optional<std::string> pinned;
  std::vector<Step> steps;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class DecisionScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(DecisionScenario, ChoosesTheExpectedActiveSessionAtEveryMessage) {
  const Scenario& sc = GetParam();
  MediaState media;
  // A pin ranks its session first but it still waits out the switch delay, and a stale pinned
  // session is no candidate. Removing a pinned extension session drops the pin at once, although
  // the session lingers.
  media.pinned_session_id = sc.pinned;
  for (std::size_t i = 0; i < sc.steps.size(); ++i) {
    const Step& step = sc.steps[i];
    SCOPED_TRACE(::testing::Message() << "step " << i << " at " << step.at);
    // The same `MediaState` carries over between steps, so switch candidates, removal deadlines
    // and the pin persist.
    SessionDecision d = apply_and_decide(media, step.message, step.at);
    std::optional<std::string> got;
    if (d.active) got = d.active->session_id;
    EXPECT_EQ(got, step.active);
    // The stored active id must follow the decision, nullopt included.
    EXPECT_EQ(media.active_session_id, step.active);
    if (step.known) {
      auto ids = d.known_session_ids;
      auto want = *step.known;
      std::sort(ids.begin(), ids.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(ids, want);
    }
  }
}

const std::string A = "A", B = "B", C = "C";
// `EA` carries the extension prefix, so its removals take the grace path, unlike `A`, `B` and `C`.
const std::string EA = "ext:A";
using Ids = std::vector<std::string>;

// Removing an extension session keeps it until the first message at or after the removal plus
// 120000: a removal at 1000 ends at 121000. A later removal restarts that count, an upsert cancels
// it, and other sessions go at once. A better session takes over only after being best for 3000
// ms, so a candidate from 10 wins at 3010. A new best or a lapse restarts the wait. An active
// report 30000 old is replaced at once, and a future report time stays fresh until 30000 past it.
INSTANTIATE_TEST_SUITE_P(
    StatePump, DecisionScenario,
    ::testing::Values(
        Scenario{"ExtensionRemovalIsCancelledByAnUpdate",
                 {},
                 {{0, up(EA, 0), EA},
                  {1000, removed(EA), EA, Ids{EA}},
                  {20000, up(EA, 20000), EA},
                  {140000, up(B, 140000, PS::Paused), B, Ids{EA, B}}}},
        Scenario{"ExtensionSessionIsDroppedAtTheFirstMessageAtOrAfterItsDeadline",
                 {},
                 {{0, up(EA, 0), EA},
                  {1000, removed(EA), EA},
                  {120999, up(B, 120999), B, Ids{EA, B}},
                  {121000, up(B, 121000), B, Ids{B}}}},
        Scenario{"RepeatedRemovalRestartsTheGracePeriod",
                 {},
                 {{0, up(EA, 0), EA},
                  {1000, removed(EA), EA},
                  {60000, removed(EA), std::nullopt, Ids{EA}},
                  {121000, up(B, 121000), B, Ids{EA, B}},
                  {180000, up(B, 180000), B, Ids{B}}}},
        Scenario{"RemovalOfAnAbsentExtensionIdIsCancelledByItsFirstUpsert",
                 {},
                 {{0, removed("ext:ghost"), std::nullopt, Ids{}},
                  {10, up("ext:ghost", 10), "ext:ghost"},
                  {130000, up(A, 130000), A, Ids{"ext:ghost", A}}}},
        Scenario{"RemovedSystemSessionGoesAtOnceAndTheNextBestTakesOverWithoutDelay",
                 {},
                 {{0, up(A, 0, PS::Playing, 8), A},
                  {100, up(B, 100, PS::Paused), A},
                  {200, removed(A), B, Ids{B}}}},
        Scenario{"RemovalThatEmptiesTheSessionsLeavesNoActiveSession",
                 {},
                 {{0, up(A, 0), A}, {10, removed(A), std::nullopt, Ids{}}}},
        Scenario{"BetterSessionWaitsOutTheSwitchDelay",
                 {},
                 {{0, up(A, 0, PS::Paused, 8), A},
                  {10, up(B, 10, PS::Playing, 4), A},
                  {3009, up(A, 3009, PS::Paused, 8), A},
                  {3010, up(A, 3010, PS::Paused, 8), B}}},
        Scenario{"AThirdBestSessionRestartsTheDelay",
                 {},
                 {{0, up(A, 0, PS::Paused), A},
                  {1000, up(B, 1000, PS::Playing, 4), A},
                  {2000, up(C, 2000, PS::Playing, 8), A},
                  {4000, up(A, 4000, PS::Paused), A},
                  {4999, up(A, 4999, PS::Paused), A},
                  {5000, up(A, 5000, PS::Paused), C}}},
        Scenario{"CandidateThatStopsBeingBestStartsOverWhenItReturns",
                 {},
                 {{0, up(A, 0, PS::Paused), A},
                  {1000, up(B, 1000), A},
                  {2000, up(A, 2000, PS::Playing, 8), A},
                  {2500, up(A, 2500, PS::Paused), A},
                  {4000, up(B, 4000), A},
                  {5499, up(B, 5499), A},
                  {5500, up(B, 5500), B}}},
        Scenario{"StaleActiveSessionIsReplacedAtOnceAtAge30000",
                 {},
                 {{0, up(A, 0), A},
                  {29999, up(B, 29999, PS::Paused), A},
                  {30000, up(B, 30000, PS::Paused), B}}},
        Scenario{"NothingFreshMeansNoActiveSessionButStaleIdsStayKnown",
                 {},
                 {{0, up(A, 0), A}, {30000, removed("gone"), std::nullopt, Ids{A}}}},
        Scenario{"FutureTimestampCountsAsFresh",
                 {},
                 {{1000, up(A, 500000), A},
                  {200000, up(B, 200000, PS::Paused), A},
                  {529999, up(B, 529999, PS::Paused), A},
                  {530000, up(B, 530000, PS::Paused), B}}},
        Scenario{"PinnedStaleSessionIsNoCandidate",
                 A,
                 {{0, up(A, 0, PS::Stopped), A},
                  {10, up(B, 10), A},
                  {30000, up(B, 30000), B}}},
        Scenario{"PinnedBestSessionStillWaitsOutTheDelay",
                 A,
                 {{0, up(B, 0), B},
                  {1000, up(A, 1000, PS::Stopped, 0), B},
                  {3999, up(B, 3999), B},
                  {4000, up(B, 4000), A}}},
        Scenario{"RemovingThePinnedExtensionSessionClearsThePinAtOnce",
                 EA,
                 {{0, up(EA, 0, PS::Stopped), EA},
                  {0, up(B, 0), EA},
                  {100, removed(EA), EA, Ids{EA, B}},
                  {3100, up(B, 3100), B}}}),
    [](const auto& info) { return info.param.name; });

// An upsert for a known id replaces the stored record rather than adding one, and the returned
// active session equals the new record.
TEST(StatePump, SecondUpsertReplacesTheStoredRecordAndTheActiveCopyFollowsIt) {
  MediaState media;
  apply_and_decide(media, up(A, 0), 0);
  MediaSession later = session(A, 500);
  later.title = "Second";
  SessionDecision d = apply_and_decide(media, MediaUpdateUpsert{later}, 500);
  ASSERT_EQ(media.sessions.size(), 1u);
  EXPECT_EQ(media.sessions.at(A).title, "Second");
  ASSERT_TRUE(d.active);
  EXPECT_EQ(*d.active, later);
}

// While `B` waits out the delay, `A` stays active and is reported with its newest data; `A`'s
// update leaves the candidate and its start time, 10, unchanged.
TEST(StatePump, ActiveSessionThatStaysDuringTheDelayIsReportedWithItsLatestData) {
  MediaState media;
  apply_and_decide(media, up(A, 0, PS::Paused), 0);
  apply_and_decide(media, up(B, 10), 10);  // B becomes candidate
  MediaSession a = session(A, 20, PS::Paused);
  a.title = "Next track";
  SessionDecision d = apply_and_decide(media, MediaUpdateUpsert{a}, 20);
  ASSERT_TRUE(d.active);
  EXPECT_EQ(d.active->title, "Next track");
  EXPECT_EQ(media.switch_candidate_id, B);
  EXPECT_EQ(media.switch_candidate_since, 10u);
}

// Title and artist count 2 each; artwork, duration, position and trackUrl count 1 each; album
// counts 0. So all flags give 8, and dropping the title gives 6.
TEST(CompletenessScore, WeighsTitleAndArtistDoubleAndIgnoresAlbum) {
  SessionCapabilities c;
  MediaSession s;
  EXPECT_EQ(completeness_score(s), 0);
  c.album = true;
  s.capabilities = c;
  EXPECT_EQ(completeness_score(s), 0);
  c.title = true;
  s.capabilities = c;
  EXPECT_EQ(completeness_score(s), 2);
  c.artist = c.artwork = c.duration = c.position = c.track_url = true;
  s.capabilities = c;
  EXPECT_EQ(completeness_score(s), 8);
  c.title = false;
  s.capabilities = c;
  EXPECT_EQ(completeness_score(s), 6);
}

struct Ranking {
  const char* name;
  MediaSession better;
  MediaSession worse;
  std::optional<std::string> pinned;
};

// Each pair is checked both ways, with negative meaning the first ranks higher. The pin decides
// first, then playing over paused over stopped, then score, then the later `metadata_timestamp`. A
// pin matching neither session falls through, and pin matching is case-sensitive.
TEST(CompareSessions, RanksByPinThenStateThenScoreThenRecency) {
  const Ranking cases[] = {
      {"playing score 4 before paused score 8", session(A, 0, PS::Playing, 4),
       session(B, 9, PS::Paused, 8), {}},
      {"paused before stopped", session(A, 0, PS::Paused, 0), session(B, 9, PS::Stopped, 8), {}},
      {"higher score between playing", session(A, 0, PS::Playing, 5), session(B, 9, PS::Playing, 4), {}},
      {"more recent at equal score", session(A, 9), session(B, 8), {}},
      {"pinned stopped before unpinned playing", session(B, 0, PS::Stopped, 0),
       session(A, 9, PS::Playing, 8), B},
      {"pin set but matching neither falls through", session(A, 9), session(B, 8), "other"},
      {"pin compares bytes exactly", session("ext:A", 8), session("ext:a", 9), "ext:A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(compare_sessions(c.better, c.worse, c.pinned) < 0);
    EXPECT_TRUE(compare_sessions(c.worse, c.better, c.pinned) > 0);
  }
  // Equal state, score and timestamp compare equal despite different ids, so the id breaks no
  // ties.
  EXPECT_TRUE(compare_sessions(session(A, 5), session(B, 5), {}) == 0);
}

}  // namespace
}  // namespace tolvin
