// The media adapter against a private session bus with fake MPRIS players.

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "adapter_harness.h"
#include "artwork/base64.h"
#include "common/log.h"
#include "support/log_capture.h"
#include "platform/clock.h"

namespace tolvin::testing {
namespace {

// Gives each test a fresh private bus, shared by its fake players and the adapter; write_file
// stores files in that bus's temporary folder.
class MprisAdapterTest : public ::testing::Test {
 protected:
  PrivateBus bus;

  std::string write_file(const std::string& name, const std::string& bytes) {
    auto path = bus.dir() / name;
    // The stream truncates an existing file, which lets the thumbnail test swap the cover behind
    // an unchanged path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
};

// The two covers share the PNG signature and differ only after it, so the test can tell a fresh
// read from the cached cover.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "first cover";
const std::string kPng2 = std::string("\x89PNG\r\n\x1a\n", 8) + "second cover";

// Gives the local_artwork_url that the adapter is expected to build from the bytes of a PNG file.
std::string png_url(const std::string& bytes) { return "data:image/png;base64," + base64_encode(bytes); }

TEST_F(MprisAdapterTest, AppearingPlayerIsReportedWithItsFieldsAndRemovedWhenItVanishes) {
  AdapterHarness adapter;
  // The immediately invoked lambda builds a default state that differs only in having two artists.
  auto player = std::make_unique<FakePlayer>("fake1", [] {
    FakePlayerState s;
    s.artists = {"Ann", "Bob"};
    return s;
  }());

  // The session id is the Identity, then "!", then the bus-name suffix.
  auto s = adapter.upsert_of("Fake Player!fake1");
  ASSERT_TRUE(s) << "no Upsert after the player appeared";
  EXPECT_EQ(s->source_name, "Fake Player");
  EXPECT_EQ(s->title, "Song");
  // Two artists are expected to be joined with ", ".
  EXPECT_EQ(s->artist, "Ann, Bob");
  EXPECT_EQ(s->album, "Album");
  // 183'000'000 µs / 1000 = 183'000 ms, and 42'000'000 µs gives 42'000 ms.
  EXPECT_EQ(s->duration_ms, 183'000u);
  EXPECT_EQ(s->position_ms, 42'000u);
  ASSERT_TRUE(s->position_updated_at);
  // A 60 s margin keeps slow machines from failing the timestamp checks.
  EXPECT_NEAR(static_cast<double>(*s->position_updated_at), static_cast<double>(wall_clock_ms()), 60'000);
  EXPECT_NEAR(static_cast<double>(s->metadata_timestamp), static_cast<double>(wall_clock_ms()), 60'000);
  EXPECT_EQ(s->playback_state, PlaybackState::Playing);
  EXPECT_FALSE(s->artwork_url);
  EXPECT_FALSE(s->local_artwork_url);
  EXPECT_FALSE(s->track_url);
  // Compared as a whole against what the default state yields; FieldRules shows how blank fields
  // change these flags.
  EXPECT_EQ(s->capabilities, (SessionCapabilities{true, true, true, false, true, true, false}));

  // Dropping the connection releases the bus name, which is what the adapter watches for.
  player->vanish();
  EXPECT_TRUE(adapter.removed("Fake Player!fake1")) << "no Removed after the player vanished";
}

// A player listed twice vanishes, and another program takes its name over:
// the adapter must report the removal and then read the new owner.
void expect_takeover_is_read(AdapterHarness& adapter) {
  auto first = std::make_unique<FakePlayer>("shared");
  // Two upserts make sure at least two passes ran with this owner known, so the takeover meets the
  // kept owner and identity.
  ASSERT_TRUE(adapter.upsert_of("Fake Player!shared")) << "no player listed";
  ASSERT_TRUE(adapter.upsert_of("Fake Player!shared")) << "no second pass";
  first->vanish();
  ASSERT_TRUE(adapter.removed("Fake Player!shared"));
  // Taking the same suffix under a new Identity changes the session id to "Other Player!shared".
  FakePlayer second("shared", [] {
    FakePlayerState s;
    s.identity = "Other Player";
    s.title = "Other song";
    return s;
  }());
  auto s = adapter.upsert_of("Other Player!shared");
  ASSERT_TRUE(s) << "the name's new owner was not read";
  EXPECT_EQ(s->title, "Other song");
}

// The owner of a name and the player's identity are kept between passes;
// another program taking the name over must be read afresh.
TEST_F(MprisAdapterTest, ANameTakenOverByAnotherPlayerIsReadFromTheNewOne) {
  // A 100 ms period gives repeated passes quickly.
  AdapterHarness adapter(100ms);
  expect_takeover_is_read(adapter);
}

// A bus that refuses the adapter's match rules tells it of no change of
// owner: it still lists the players, asking for each owner on every pass.
TEST(MprisAdapterRefusedMatchRules, PlayersAreListedAndANewOwnerIsRead) {
  // Allowing zero match rules makes every AddMatch fail with LimitsExceeded.
  PrivateBus bus("  <limit name=\"max_match_rules_per_connection\">0</limit>\n");
  // Captured from Debug up so the fallback warning is among the lines.
  LogCapture log(LevelFilter::Debug);
  AdapterHarness adapter(100ms);
  expect_takeover_is_read(adapter);

  auto lines = log.lines();
  // Matched only as a prefix, so text after the error name does not matter.
  const std::string warning =
      "WARN tolvin_player_lib::adapters::windows_smtc: SMTC player names not watched, "
      "owners are asked on every pass: org.freedesktop.DBus.Error.LimitsExceeded";
  EXPECT_NE(
      std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(warning); }),
      lines.end());
}

TEST_F(MprisAdapterTest, SessionsAreListedInBusNameOrderAndInstancesKeepApart) {
  // The players are created out of order, so the listing order must come from the adapter's
  // sorting and not from creation time.
  FakePlayer b("player.instance2");
  FakePlayer a("player.instance1");
  FakePlayer c("other");
  AdapterHarness adapter;
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    // These are the first three messages of the first pass; std::get throws if any of them is not
    // an Upsert.
    auto m = adapter.next();
    ASSERT_TRUE(m);
    ids.push_back(std::get<MediaUpdateUpsert>(*m).session.session_id);
  }
  // Sorted by bus-name suffix: "other" < "player.instance1" < "player.instance2".
  EXPECT_EQ(ids, (std::vector<std::string>{"Fake Player!other", "Fake Player!player.instance1",
                                           "Fake Player!player.instance2"}));
}

TEST_F(MprisAdapterTest, PlaybackStatusChangeCausesAPass) {
  FakePlayer player("status");
  AdapterHarness adapter;  // no periodic pass within the test
  ASSERT_TRUE(adapter.upsert_of("Fake Player!status"));
  // No periodic pass runs, so only the emitted signal can produce the next Upsert.
  player.set_status("Paused");
  auto s = adapter.upsert_of("Fake Player!status");
  ASSERT_TRUE(s) << "the status change caused no pass";
  EXPECT_EQ(s->playback_state, PlaybackState::Paused);
  player.set_status("Stopped");
  s = adapter.upsert_of("Fake Player!status");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->playback_state, PlaybackState::Stopped);
}

TEST_F(MprisAdapterTest, UnsignalledChangesAreSeenByThePeriodicPass) {
  FakePlayer player("quiet");
  AdapterHarness adapter(100ms);
  ASSERT_TRUE(adapter.upsert_of("Fake Player!quiet"));
  // This change is silent, so only the 100 ms periodic pass can see it; the predicate waits for
  // the Upsert carrying it.
  player.change([](FakePlayerState& s) { s.title = "Next song"; });
  EXPECT_TRUE(adapter.upsert_of("Fake Player!quiet", [](const MediaSession& s) { return s.title == "Next song"; }));
}

TEST_F(MprisAdapterTest, FieldRules) {
  FakePlayerState st;
  st.identity = "   ";
  st.title = "   ";
  st.artists = {};
  st.album = " x ";
  st.length_us.reset();
  st.position_us = -5;
  FakePlayer player("Odd.Name", st);
  AdapterHarness adapter;
  // A blank Identity leaves the bus-name suffix for both the id and the name.
  auto s = adapter.upsert_of("Odd.Name");
  ASSERT_TRUE(s);
  // Expected to be the part of the suffix before its first dot: "Odd.Name" gives "Odd".
  EXPECT_EQ(s->source_name, "Odd");
  // A title of only blanks is expected absent, while the album " x " is kept with its spaces.
  EXPECT_FALSE(s->title);
  EXPECT_FALSE(s->artist);
  EXPECT_EQ(s->album, " x ");
  EXPECT_FALSE(s->duration_ms);
  // A negative position of -5 µs is expected to come out as 0.
  EXPECT_EQ(s->position_ms, 0u);
  // Compared as a whole; with no length and no artist it differs from the default flags.
  EXPECT_EQ(s->capabilities, (SessionCapabilities{false, false, true, false, false, true, false}));
}

// Metadata values of every type a player may send: the numeric types all give
// a length, a lone text gives the artist, anything else leaves the field out
// and entries of types nobody reads do not disturb the others.
TEST_F(MprisAdapterTest, MetadataValuesOfEveryType) {
  // The expected fields default to the fake player's own defaults, so a case that lists only a key
  // and a value expects nothing else to change.
  struct Case {
    std::string key;
    sdbus::Variant value;
    std::optional<std::string> title = "Song", artist = "Artist";
    std::optional<std::uint64_t> duration_ms = 183'000u;
  };
  using Strings = std::vector<std::string>;
  using Dict = std::map<std::string, sdbus::Variant>;
  // For example, 90'000'000 µs gives 90'000 ms, 1'500'000.9 is cut to 1'500, -5 gives 0, and the
  // string and the int16 give no length at all.
  const std::vector<Case> cases = {
      {"mpris:length", sdbus::Variant(std::uint64_t{90'000'000}), "Song", "Artist", 90'000u},
      {"mpris:length", sdbus::Variant(std::int32_t{5'000'000}), "Song", "Artist", 5'000u},
      {"mpris:length", sdbus::Variant(std::uint32_t{7'000'000}), "Song", "Artist", 7'000u},
      {"mpris:length", sdbus::Variant(1'500'000.9), "Song", "Artist", 1'500u},
      {"mpris:length", sdbus::Variant(std::int64_t{-5}), "Song", "Artist", 0u},
      {"mpris:length", sdbus::Variant(std::string("183000000")), "Song", "Artist", std::nullopt},
      {"mpris:length", sdbus::Variant(std::int16_t{300}), "Song", "Artist", std::nullopt},
      {"xesam:artist", sdbus::Variant(std::string("Solo")), "Song", "Solo"},
      {"xesam:artist", sdbus::Variant(Strings{"A", "B", "C"}), "Song", "A, B, C"},
      {"xesam:artist", sdbus::Variant(std::vector<std::int32_t>{1, 2}), "Song", std::nullopt},
      {"xesam:title", sdbus::Variant(sdbus::ObjectPath("/not/a/title")), std::nullopt},
      {"xesam:title", sdbus::Variant(sdbus::Signature("s")), std::nullopt},
      {"xesam:title", sdbus::Variant(std::string("Über naïve café — long enough to leave the small buffer")),
       "Über naïve café — long enough to leave the small buffer"},
      {"xesam:comment", sdbus::Variant(Strings{"a comment"})},
      {"xesam:trackNumber", sdbus::Variant(std::int32_t{3})},
      {"xesam:userRating", sdbus::Variant(0.5)},
      {"xesam:contentCreated", sdbus::Variant(sdbus::Struct<std::string, std::int32_t>{"x", 1})},
      {"xesam:asText", sdbus::Variant(std::map<std::string, std::string>{{"a", "b"}})},
      {"xesam:bytes", sdbus::Variant(std::vector<std::uint8_t>{1, 2, 3})},
      {"xesam:nested", sdbus::Variant(Dict{{"xesam:title", sdbus::Variant(std::string("inner"))},
                                           {"deeper", sdbus::Variant(Dict{{"k", sdbus::Variant(true)}})}})},
      {"mpris:artUrl", sdbus::Variant(std::int32_t{1})},
  };
  // One player per case, since a map holds one value per key; the zero-padded suffixes make
  // bus-name order match case order.
  std::vector<std::unique_ptr<FakePlayer>> players;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    FakePlayerState st;
    st.extra_metadata[cases[i].key] = cases[i].value;
    players.push_back(std::make_unique<FakePlayer>(fmt::format("types_{:02}", i), st));
  }
  AdapterHarness adapter;  // one pass, in bus-name order
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The value's D-Bus type signature goes into any failure message, so a failing case can be
    // identified.
    SCOPED_TRACE(fmt::format("case {}: {} as {}", i, cases[i].key, cases[i].value.peekValueType()));
    auto s = adapter.upsert_of(fmt::format("Fake Player!types_{:02}", i));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->title, cases[i].title);
    EXPECT_EQ(s->artist, cases[i].artist);
    EXPECT_EQ(s->album, "Album");
    EXPECT_EQ(s->duration_ms, cases[i].duration_ms);
    // The other fields must come through unchanged whatever the extra entry holds.
    EXPECT_EQ(s->position_ms, 42'000u);
    EXPECT_EQ(s->playback_state, PlaybackState::Playing);
    EXPECT_FALSE(s->local_artwork_url);
  }
}

// Browsers take their name from the desktop entry, not from Identity.
TEST_F(MprisAdapterTest, KnownApplicationsAreNamedByTheirDesktopEntry) {
  FakePlayerState firefox;
  // The Identity and the desktop entry disagree, so the expected name shows which of the two wins.
  firefox.identity = "Mozilla Firefox";
  firefox.desktop_entry = "firefox-esr";
  FakePlayer a("firefox.instance_1_23", firefox);
  FakePlayerState other;
  other.desktop_entry = "fake-player";
  FakePlayer b("chromium.instance42", other);
  AdapterHarness adapter;  // one pass, in bus-name order
  // "chromium..." sorts before "firefox...", so it is reported first in the pass.
  auto s = adapter.upsert_of("Fake Player!chromium.instance42");
  ASSERT_TRUE(s) << "an unknown desktop entry must leave the Identity";
  EXPECT_EQ(s->source_name, "Fake Player");
  s = adapter.upsert_of("Firefox!firefox.instance_1_23");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->source_name, "Firefox");
}

TEST_F(MprisAdapterTest, UnreadablePlaybackStatusDropsTheSession) {
  FakePlayer player("flaky");
  AdapterHarness adapter;
  ASSERT_TRUE(adapter.upsert_of("Fake Player!flaky"));
  // The getter now throws; the Refresh command forces a pass at once instead of waiting for a
  // period.
  player.change([](FakePlayerState& s) { s.status_error = "org.example.Error.Broken"; });
  (void)adapter.commands().send(AdapterCommandRefresh{});
  // Removed even though the player is still on the bus.
  EXPECT_TRUE(adapter.removed("Fake Player!flaky"));
  player.change([](FakePlayerState& s) { s.status_error.reset(); });
  (void)adapter.commands().send(AdapterCommandRefresh{});
  // The same id comes back once the status can be read again.
  EXPECT_TRUE(adapter.upsert_of("Fake Player!flaky"));
}

TEST_F(MprisAdapterTest, ControlAnswersAndIsFollowedByAPass) {
  FakePlayer player("ctl");
  AdapterHarness adapter;
  ASSERT_TRUE(adapter.upsert_of("Fake Player!ctl"));

  // An empty outer optional means no answer arrived; an error holds the failure text; the bool
  // says whether the player was asked.
  auto r = adapter.control("Fake Player!ctl", MediaAction::PlayPause);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value()) << r->error();
  EXPECT_TRUE(r->value());
  EXPECT_EQ(player.state().play_pause_calls, 1);
  // The first PlayPause turned Playing into Paused and emitted the change signal.
  EXPECT_TRUE(adapter.upsert_of("Fake Player!ctl",
                                [](const MediaSession& s) { return s.playback_state == PlaybackState::Paused; }));

  r = adapter.control("Fake Player!ctl", MediaAction::Previous);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_TRUE(r->value());
  EXPECT_EQ(player.state().previous_calls, 1);

  // A player that says it cannot is not asked.
  player.change([](FakePlayerState& s) { s.can_go_next = false; });
  r = adapter.control("Fake Player!ctl", MediaAction::Next);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_FALSE(r->value());
  EXPECT_EQ(player.state().next_calls, 0);

  // Paused: play/pause needs CanPlay.
  player.change([](FakePlayerState& s) { s.can_play = false; });
  // The player is Paused after the first call, so play/pause would mean Play, which CanPlay now
  // forbids.
  r = adapter.control("Fake Player!ctl", MediaAction::PlayPause);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_FALSE(r->value());

  player.change([](FakePlayerState& s) {
    s.can_play = true;
    s.play_pause_error = "org.example.Error.Refused";
  });
  r = adapter.control("Fake Player!ctl", MediaAction::PlayPause);
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->has_value());
  // The error is expected as "name: message", with "nope" coming from the fake player.
  EXPECT_EQ(r->error(), "org.example.Error.Refused: nope");

  // An unknown suffix, an id without "!" and a case-changed id all miss, which shows that ids are
  // matched exactly.
  for (const char* id : {"Fake Player!gone", "unknown", "fake player!ctl"}) {
    r = adapter.control(id, MediaAction::PlayPause);
    ASSERT_TRUE(r) << id;
    ASSERT_FALSE(r->has_value()) << id;
    EXPECT_EQ(r->error(), "session is no longer active") << id;
  }
  // The pass after a Control still runs.
  EXPECT_TRUE(adapter.upsert_of("Fake Player!ctl"));
}

TEST_F(MprisAdapterTest, APlayerThatDoesNotAnswerTimesOut) {
  FakePlayerState st;
  st.play_pause_delay = 6s;  // far beyond the call time-out, far below the test's wait
  FakePlayer player("slow", st);
  AdapterHarness adapter;
  ASSERT_TRUE(adapter.upsert_of("Fake Player!slow"));
  // Waits up to 4 s for the answer; the player's own delay is 6 s.
  auto r = adapter.control("Fake Player!slow", MediaAction::PlayPause, 4s);
  ASSERT_TRUE(r) << "the request was not bounded by the call time-out";
  ASSERT_FALSE(r->has_value());
  // Only the error name is pinned; the message after it may vary.
  EXPECT_TRUE(r->error().starts_with("org.freedesktop.DBus.Error.Timeout: ")) << r->error();
}

TEST_F(MprisAdapterTest, ThumbnailIsReadOncePerKey) {
  auto art = write_file("cover.png", kPng);
  FakePlayerState st;
  st.art_url = "file://" + art;
  FakePlayer player("art", st);
  AdapterHarness adapter;

  auto s = adapter.upsert_of("Fake Player!art");
  ASSERT_TRUE(s);
  // The cover comes back as a data URL built from the file's bytes.
  EXPECT_EQ(s->local_artwork_url, png_url(kPng));
  EXPECT_TRUE(s->capabilities.artwork);

  // Same id, title and artist: the cached cover, even though the file changed.
  write_file("cover.png", kPng2);
  player.change([](FakePlayerState& s) { s.album = "Other album"; });
  (void)adapter.commands().send(AdapterCommandRefresh{});
  // The predicate waits for the pass that saw the new album; the cover stays the first one.
  s = adapter.upsert_of("Fake Player!art", [](const MediaSession& m) { return m.album == "Other album"; });
  ASSERT_TRUE(s);
  EXPECT_EQ(s->local_artwork_url, png_url(kPng));

  // A new title is a new key: read again.
  player.change([](FakePlayerState& s) { s.title = "Another song"; });
  (void)adapter.commands().send(AdapterCommandRefresh{});
  s = adapter.upsert_of("Fake Player!art", [](const MediaSession& m) { return m.title == "Another song"; });
  ASSERT_TRUE(s);
  // A new title is a new cache key, so the rewritten file is read this time.
  EXPECT_EQ(s->local_artwork_url, png_url(kPng2));
}

TEST_F(MprisAdapterTest, OnlyLocalImageFilesBecomeCovers) {
  auto fifo = (bus.dir() / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 8'388'608 bytes starting with the JPEG start marker are expected to be accepted exactly at
  // that size, and one byte more is rejected.
  auto big = std::string("\xff\xd8\xff", 3) + std::string(8'388'608 - 3, 'x');
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> expected;
  } cases[] = {
      {"jpeg at the size limit", "file://" + write_file("big.jpg", big), "data:image/jpeg;base64," + base64_encode(big)},
      {"one byte over", "file://" + write_file("bigger.jpg", big + "x"), std::nullopt},
      {"gif, escaped path", "file://" + (bus.dir() / "a%20b.gif").string(), std::nullopt},
      {"webp via localhost", "file://localhost" + write_file("c.webp", std::string("RIFF\0\0\0\0WEBPVP8 ", 16)),
       "data:image/webp;base64," + base64_encode(std::string("RIFF\0\0\0\0WEBPVP8 ", 16))},
      {"not an image", "file://" + write_file("notes.txt", "secret text"), std::nullopt},
      {"empty file", "file://" + write_file("empty.png", ""), std::nullopt},
      {"fifo", "file://" + fifo, std::nullopt},
      {"missing file", "file://" + (bus.dir() / "missing.png").string(), std::nullopt},
      {"remote host", "file://example.invalid" + write_file("d.png", kPng), std::nullopt},
      {"http", "http://127.0.0.1/cover.png", std::nullopt},
  };
  // The escaped name: a real file with a blank in its name.
  write_file("a b.gif", "GIF89a......");
  // Index 2 is the escaped-path case, whose "%20" should resolve to the file written just above;
  // reordering the cases must keep this index in step.
  cases[2].expected = "data:image/gif;base64," + base64_encode(std::string("GIF89a......"));

  FakePlayer player("covers");
  AdapterHarness adapter;
  int n = 0;
  for (const auto& c : cases) {
    // A fresh title per case changes the thumbnail cache key, so every URL is really read.
    std::string title = "track " + std::to_string(n++);  // a fresh key per case
    player.change([&](FakePlayerState& s) {
      s.title = title;
      s.art_url = c.url;
    });
    (void)adapter.commands().send(AdapterCommandRefresh{});
    auto s = adapter.upsert_of("Fake Player!covers", [&](const MediaSession& m) { return m.title == title; });
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->local_artwork_url, c.expected) << c.name;
    // The artwork capability is expected exactly when a cover was produced.
    EXPECT_EQ(s->capabilities.artwork, c.expected.has_value()) << c.name;
  }
}

// A plain TEST without the fixture, so no private bus exists and the address set below points at a
// socket path that was never created.
TEST(MprisAdapterNoBus, ManagerRequestFailsAndTheAdapterEnds) {
  LogCapture log(LevelFilter::Debug);
  TempDir dir;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path() / "none").string()).c_str(), 1);
  auto [utx, urx] = channel<MediaUpdate>();
  auto [ctx, crx] = channel<AdapterCommand>();
  // The adapter thread runs on its own, and it must end by itself within 10 s.
  auto done = std::async(std::launch::async, [u = std::move(utx), c = ctx, r = std::move(crx)]() mutable {
    adapters::windows_smtc::media_adapter_thread(std::move(u), std::move(c), std::move(r));
  });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auto lines = log.lines();
  // Exactly two lines: the start and the failed manager request.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO tolvin_player_lib: media adapter started");
  EXPECT_TRUE(lines[1].starts_with("ERROR tolvin_player_lib::adapters::windows_smtc: SMTC manager request failed: "))
      << lines[1];
  // Nothing was reported and the command channel is now without receiver.
  EXPECT_EQ(urx.try_recv().status, RecvStatus::Disconnected);
  EXPECT_TRUE(ctx.send(AdapterCommandRefresh{}).has_value());
}

TEST_F(MprisAdapterTest, StartUpLogsAndEndsWhenTheUpdateReceiverIsGone) {
  LogCapture log(LevelFilter::Debug);
  FakePlayer player("ender");
  AdapterHarness adapter;
  // Waiting for one Upsert makes sure start-up has finished before the log is read.
  ASSERT_TRUE(adapter.upsert_of("Fake Player!ender"));
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO tolvin_player_lib::adapters::windows_smtc: SMTC manager ready"),
            lines.end());
  // A normal start on a working bus logs no warnings.
  for (const auto& line : lines) EXPECT_FALSE(line.starts_with("WARN")) << line;
  // The harness's destructor checks the end.
}

}  // namespace
}  // namespace tolvin::testing

namespace tolvin::testing {
namespace {

TEST_F(MprisAdapterTest, BusGoingAwayFailsThePassesButNotTheProcess) {
  LogCapture log(LevelFilter::Debug);
  // Drives polling_pass directly, with its own manager, rather than through the harness.
  auto manager = platform::request_session_manager();
  ASSERT_TRUE(manager) << manager.error();
  auto& m = *manager.value();
  ASSERT_TRUE(m.on_sessions_changed([] {}));
  auto [tx, rx] = channel<MediaUpdate>();
  // Holds the ids of the last successful listing; polling_pass reads and updates it.
  std::set<std::string> previous;
  {
    FakePlayer player("leaving");
    // The player lives only inside this block, so it is gone before any further pass runs.
    ASSERT_EQ(adapters::windows_smtc::polling_pass(m, tx, previous), adapters::windows_smtc::PassOutcome::Completed);
  }
  // The completed pass recorded the player, and no later pass has removed it.
  EXPECT_EQ(previous, (std::set<std::string>{"Fake Player!leaving"}));

  bus.stop();
  std::this_thread::sleep_for(300ms);  // lets the bus thread meet the broken connection
  // With the daemon stopped, the listing itself fails.
  EXPECT_EQ(adapters::windows_smtc::polling_pass(m, tx, previous), adapters::windows_smtc::PassOutcome::ListFailed);
  EXPECT_EQ(previous, (std::set<std::string>{"Fake Player!leaving"})) << "a failed listing must keep the last ids";
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  const std::string prefix = "WARN tolvin_player_lib::adapters::windows_smtc: SMTC GetSessions failed: ";
  ASSERT_TRUE(lines.back().starts_with(prefix)) << lines.back();
  // "<error name>: <message>"
  EXPECT_NE(lines.back().find(": ", prefix.size()), std::string::npos) << lines.back();
  // The one Upsert of the first pass, nothing after.
  ASSERT_EQ(rx.try_recv().status, RecvStatus::Ok);
  // Timeout rather than Disconnected, because tx is still alive.
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Timeout);
}

}  // namespace
}  // namespace tolvin::testing
