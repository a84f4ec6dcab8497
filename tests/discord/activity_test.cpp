/*
 * Tests the Discord activity builder: build_activity turns a MediaSession and a current time in
 * milliseconds into activity JSON, or into nothing. Its helpers site_for_source, truncate_chars,
 * fit_text_field and favicon_url are tested on their own. Small functions build sessions by
 * copying one and changing a part, so each case reads as a chain. A table of cases pins down
 * cutting in code points and in UTF-16 units, invisible filling of short texts, cover or site
 * icon, the track button and the timeline arithmetic. Another test lets the fake Discord check
 * long texts against its limits.
 */
#include <gtest/gtest.h>

#include <limits>

#include "discord/activity/activity.h"
#include "support/fake_discord.h"

namespace tolvin {
namespace {

using nlohmann::json;

// The current time in milliseconds that build_activity gets unless a case sets its own.
constexpr std::uint64_t NOW = 1'700'000'000'000;
// The favicon_url of open.spotify.com, the site that site_for_source gives for "Spotify"; YTM_ICON
// is the same for YouTube Music.
const std::string SPOTIFY_ICON =
    "https://t0.gstatic.com/faviconV2?client=SOCIAL&type=FAVICON&fallback_opts=TYPE,SIZE,URL"
    "&url=https://open.spotify.com&size=128";
const std::string YTM_ICON =
    "https://t0.gstatic.com/faviconV2?client=SOCIAL&type=FAVICON&fallback_opts=TYPE,SIZE,URL"
    "&url=https://music.youtube.com&size=128";

// Repeats whole byte strings, so a multi-byte unit such as "🎵" is never split.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// A playing session with the fixed id "player", with no timeline, cover or track link until the
// helpers below add them.
MediaSession session(std::optional<std::string> title, std::optional<std::string> artist,
                     std::string source = "Some Player") {
  MediaSession s;
  s.session_id = "player";
  s.source_name = std::move(source);
  s.title = std::move(title);
  s.artist = std::move(artist);
  s.playback_state = PlaybackState::Playing;
  return s;
}

// A missing update time leaves the session without a usable timeline.
MediaSession timeline(MediaSession s, std::uint64_t position, std::uint64_t duration,
                      std::optional<std::uint64_t> updated_at) {
  s.position_ms = position;
  s.duration_ms = duration;
  s.position_updated_at = updated_at;
  return s;
}

MediaSession state(MediaSession s, PlaybackState st) {
  s.playback_state = st;
  return s;
}

MediaSession artwork(MediaSession s, std::string url) {
  s.artwork_url = std::move(url);
  return s;
}

MediaSession track(MediaSession s, std::string url) {
  s.track_url = std::move(url);
  return s;
}

// An empty expected means build_activity must return nothing.
struct BuildCase {
  const char* name;
  MediaSession session;
  std::optional<json> expected;
  std::uint64_t now = NOW;
};

TEST(BuildActivity, SessionsToActivities) {
  const std::string long_title = repeat("t", 300);
  const std::string cut_title = repeat("t", 127) + "…";  // Discord's 128 at most
  const std::string zwsp = "\u200b";
  const std::string cjk = "\U00020000";  // CJK Extension B: outside the BMP, a surrogate pair in UTF-16
  const std::string art = "https://i.scdn.co/image/ab67616d0000b273";
  const std::string art_256 = "https://" + repeat("a", 248);
  const std::string art_257 = art_256 + "a";
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();

  // The first case has a Spotify source: position 60000 plus the 2000 ms since the update gives
  // 62000. So start is NOW - 62000 and end is start + 180000. With no artist the title is cut only
  // at Discord's 128.
  const std::vector<BuildCase> cases = {
      {"title only, Spotify, playing: title up to Discord's limit, unknown artist, timeline",
       timeline(session(long_title, std::nullopt, "Spotify"), 60'000, 180'000, NOW - 2'000),
       json{{"type", 2},
            {"details", cut_title},
            {"state", "Unknown artist · Spotify"},
            {"assets", {{"large_image", SPOTIFY_ICON}, {"large_text", "Spotify"}}},
            {"timestamps", {{"start", NOW - 62'000}, {"end", NOW - 62'000 + 180'000}}}}},
      {"111 characters with an artist are cut to 110 and an ellipsis", session(repeat("x", 111), "Ab"),
       json{{"type", 2}, {"details", repeat("x", 110) + "…"}, {"state", "Ab"}}},
      {"110 characters stay whole", session(repeat("x", 110), "Ab"),
       json{{"type", 2}, {"details", repeat("x", 110)}, {"state", "Ab"}}},
      {"111 Cyrillic letters are cut between letters", session(repeat("ж", 111), "Ab"),
       json{{"type", 2}, {"details", repeat("ж", 110) + "…"}, {"state", "Ab"}}},
      {"111 emoji with an artist: cut at 110, then to Discord's 128 units, two for each emoji",
       session(repeat("🎵", 111), "Ab"),
       json{{"type", 2}, {"details", repeat("🎵", 63) + "…"}, {"state", "Ab"}}},
      {"64 characters outside the BMP are 128 units and stay whole", session(repeat(cjk, 64), std::nullopt),
       json{{"type", 2}, {"details", repeat(cjk, 64)}, {"state", "Unknown artist"}}},
      {"65 of them are cut after 63, with the ellipsis as the 127th unit",
       session(repeat(cjk, 65), std::nullopt),
       json{{"type", 2}, {"details", repeat(cjk, 63) + "…"}, {"state", "Unknown artist"}}},
      {"a cut that reaches the limit exactly", session("a" + repeat("🎵", 64), std::nullopt),
       json{{"type", 2}, {"details", "a" + repeat("🎵", 63) + "…"}, {"state", "Unknown artist"}}},
      {"a cut never splits a surrogate pair", session("aa" + repeat("🎵", 64), std::nullopt),
       json{{"type", 2}, {"details", "aa" + repeat("🎵", 62) + "…"}, {"state", "Unknown artist"}}},
      {"one emoji is already two units: nothing filled up", session("🎵", cjk),
       json{{"type", 2}, {"details", "🎵"}, {"state", cjk}}},
      {"an artist of emoji is cut in units, the site suffix kept whole",
       session("Song", repeat("🎵", 100), "Spotify"),
       json{{"type", 2},
            {"details", "Song"},
            {"state", repeat("🎵", 58) + "… · Spotify"},
            {"assets", {{"large_image", SPOTIFY_ICON}, {"large_text", "Spotify"}}}}},
      {"a cover's text of emoji is cut in units too", artwork(session(repeat("🎵", 121), "Band"), art),
       json{{"type", 2},
            {"details", repeat("🎵", 63) + "…"},
            {"state", "Band"},
            {"assets", {{"large_image", art}, {"large_text", repeat("🎵", 63) + "…"}}}}},
      {"128 characters of a title alone stay whole", session(repeat("t", 128), std::nullopt),
       json{{"type", 2}, {"details", repeat("t", 128)}, {"state", "Unknown artist"}}},
      {"artist alone on both lines, each cut at Discord's limit", session(std::nullopt, long_title),
       json{{"type", 2}, {"details", cut_title}, {"state", cut_title}}},
      {"a long paused artist is cut, the pause marker stays whole",
       state(session("Song", repeat("a", 125)), PlaybackState::Paused),
       json{{"type", 2}, {"details", "Song"}, {"state", repeat("a", 118) + "… (paused)"}}},
      {"a paused artist that just fits beside the marker stays whole",
       state(session("Song", repeat("a", 119)), PlaybackState::Paused),
       json{{"type", 2}, {"details", "Song"}, {"state", repeat("a", 119) + " (paused)"}}},
      {"a long artist with a site, paused: both suffixes stay whole",
       state(session("Song", repeat("a", 200), "Spotify"), PlaybackState::Paused),
       json{{"type", 2},
            {"details", "Song"},
            {"state", repeat("a", 108) + "… · Spotify (paused)"},
            {"assets", {{"large_image", SPOTIFY_ICON}, {"large_text", "Spotify"}}}}},
      {"one-character title and artist are filled up invisibly",
       artwork(session("A", "B", "Spotify"), art),
       json{{"type", 2},
            {"details", "A" + zwsp},
            {"state", "B · Spotify"},
            {"assets",
             {{"large_image", art},
              {"large_text", "A" + zwsp},
              {"small_image", SPOTIFY_ICON},
              {"small_text", "Spotify"}}}}},
      {"empty artist, no site: an invisible state", session("Song", ""),
       json{{"type", 2}, {"details", "Song"}, {"state", zwsp + zwsp}}},
      {"no title: the artist on both lines", session(std::nullopt, "Band"),
       json{{"type", 2}, {"details", "Band"}, {"state", "Band"}}},
      {"empty title: the artist is the first line", session("", "Band"),
       json{{"type", 2}, {"details", "Band"}, {"state", "Band"}}},
      {"both empty", session("", ""), json{{"type", 2}, {"details", zwsp + zwsp}, {"state", zwsp + zwsp}}},
      {"padded site name is found and kept as it is", session("Song", "Band", " YouTube Music "),
       json{{"type", 2},
            {"details", "Song"},
            {"state", "Band ·  YouTube Music "},
            {"assets", {{"large_image", YTM_ICON}, {"large_text", " YouTube Music "}}}}},
      {"a name that only contains a site's name has no site", session("Song", "Band", "Spotify Premium"),
       json{{"type", 2}, {"details", "Song"}, {"state", "Band"}}},
      {"cover and site: cover large, icon small, title cut at 120",
       artwork(session(repeat("c", 121), "Band", "spotify"), art),
       json{{"type", 2},
            {"details", repeat("c", 110) + "…"},
            {"state", "Band · spotify"},
            {"assets",
             {{"large_image", art},
              {"large_text", repeat("c", 120) + "…"},
              {"small_image", SPOTIFY_ICON},
              {"small_text", "spotify"}}}}},
      {"cover of 256 bytes is used; no title gives the program's name",
       artwork(session(std::nullopt, "Band"), art_256),
       json{{"type", 2},
            {"details", "Band"},
            {"state", "Band"},
            {"assets", {{"large_image", art_256}, {"large_text", "Tolvin Player"}}}}},
      {"cover of 257 bytes falls back to the site icon", artwork(session("Song", "Band", "Spotify"), art_257),
       json{{"type", 2},
            {"details", "Song"},
            {"state", "Band · Spotify"},
            {"assets", {{"large_image", SPOTIFY_ICON}, {"large_text", "Spotify"}}}}},
      {"http cover without a site: no assets", artwork(session("Song", "Band"), "http://i.scdn.co/x"),
       json{{"type", 2}, {"details", "Song"}, {"state", "Band"}}},
      {"https track link gives the button", track(session("Song", "Band"), "https://x.test/t?a=1"),
       json{{"type", 2},
            {"details", "Song"},
            {"state", "Band"},
            {"buttons", json::array({{{"label", "Открыть трек"}, {"url", "https://x.test/t?a=1"}}})}}},
      {"a link of 512 characters gives the button", track(session("Song", "Band"), "https://" + repeat("l", 504)),
       json{{"type", 2},
            {"details", "Song"},
            {"state", "Band"},
            {"buttons", json::array({{{"label", "Открыть трек"}, {"url", "https://" + repeat("l", 504)}}})}}},
      {"a link of 513 characters cannot be cut: no button",
       track(session("Song", "Band"), "https://" + repeat("l", 505)),
       json{{"type", 2}, {"details", "Song"}, {"state", "Band"}}},
      {"a link of 512 units with emoji in it gives the button",
       track(session("Song", "Band"), "https://x.test/a" + repeat("🎵", 248)),
       json{{"type", 2},
            {"details", "Song"},
            {"state", "Band"},
            {"buttons",
             json::array({{{"label", "Открыть трек"}, {"url", "https://x.test/a" + repeat("🎵", 248)}}})}}},
      {"a link of 264 characters but 513 units: no button",
       track(session("Song", "Band"), "https://x.test/" + repeat("🎵", 249)),
       json{{"type", 2}, {"details", "Song"}, {"state", "Band"}}},
      {"capital scheme: no button", track(session("Song", "Band"), "HTTPS://x.test/t"),
       json{{"type", 2}, {"details", "Song"}, {"state", "Band"}}},
      {"http link: no button", track(session("Song", "Band"), "http://x.test/t"),
       json{{"type", 2}, {"details", "Song"}, {"state", "Band"}}},
      {"paused with a site: suffix, no timeline",
       state(timeline(session("Song", "Band", "Spotify"), 1'000, 180'000, NOW), PlaybackState::Paused),
       json{{"type", 2},
            {"details", "Song"},
            {"state", "Band · Spotify (paused)"},
            {"assets", {{"large_image", SPOTIFY_ICON}, {"large_text", "Spotify"}}}}},
      {"stopped: neither timeline nor suffix",
       state(timeline(session("Song", "Band"), 1'000, 180'000, NOW), PlaybackState::Stopped),
       json{{"type", 2}, {"details", "Song"}, {"state", "Band"}}},
      {"position at the duration: no timeline", timeline(session("Song", "Band"), 180'000, 180'000, NOW),
       json{{"type", 2}, {"details", "Song"}, {"state", "Band"}}},
      {"no update time: no timeline", timeline(session("Song", "Band"), 1'000, 180'000, std::nullopt),
       json{{"type", 2}, {"details", "Song"}, {"state", "Band"}}},
      {"elapsed time runs past the end: capped at the duration",
       timeline(session("Song", "Band"), 170'000, 180'000, NOW - 60'000),
       json{{"type", 2},
            {"details", "Song"},
            {"state", "Band"},
            {"timestamps", {{"start", NOW - 180'000}, {"end", NOW}}}}},
      {"update time in the future counts as no time elapsed",
       timeline(session("Song", "Band"), 10'000, 180'000, NOW + 5'000),
       json{{"type", 2},
            {"details", "Song"},
            {"state", "Band"},
            {"timestamps", {{"start", NOW - 10'000}, {"end", NOW + 170'000}}}}},
      {"start before 1970 becomes 0", timeline(session("Song", "Band"), 5'000, 180'000, 0),
       json{{"type", 2}, {"details", "Song"}, {"state", "Band"}, {"timestamps", {{"start", 0}, {"end", 180'000}}}},
       1'000},
      {"huge values saturate instead of wrapping", timeline(session("Song", "Band"), max - 1, max, 0),
       json{{"type", 2}, {"details", "Song"}, {"state", "Band"}, {"timestamps", {{"start", 0}, {"end", max}}}}},
      {"huge duration, small position: the end saturates", timeline(session("Song", "Band"), 0, max, NOW),
       json{{"type", 2}, {"details", "Song"}, {"state", "Band"}, {"timestamps", {{"start", NOW}, {"end", max}}}}},
      {"neither title nor artist: nothing, whatever else is there",
       track(artwork(timeline(session(std::nullopt, std::nullopt, "Spotify"), 1, 2, NOW), art), "https://x.test"),
       std::nullopt},
  };
  // SCOPED_TRACE puts the case's name on any failure, and the dump shows the whole activity that
  // was built.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = build_activity(c.session, c.now);
    if (!c.expected) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, *c.expected) << got->dump();
    // Start and end are written as unsigned integers.
    if (got->contains("timestamps")) {
      EXPECT_TRUE((*got)["timestamps"]["start"].is_number_unsigned());
      EXPECT_TRUE((*got)["timestamps"]["end"].is_number_unsigned());
    }
  }
}

// The expected text pins the whole serialization: keys sorted at every level, no spaces, the
// Cyrillic label written as UTF-8. Position 0 gives start NOW and end NOW + 10.
TEST(BuildActivity, KeysComeOutInByteOrder) {
  auto got = build_activity(track(artwork(timeline(session("So", "Ar", "Spotify"), 0, 10, NOW), "https://c"),
                                  "https://t"),
                            NOW);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->dump(),
            R"({"assets":{"large_image":"https://c","large_text":"So","small_image":")" + SPOTIFY_ICON +
                R"(","small_text":"Spotify"},"buttons":[{"label":"Открыть трек","url":"https://t"}],)"
                R"("details":"So","state":"Ar · Spotify","timestamps":{"end":)" +
                std::to_string(NOW + 10) + R"(,"start":)" + std::to_string(NOW) + R"(},"type":2})");
}

// Names are trimmed of white space, Unicode spaces included, and lowercased fully, Cyrillic too. A
// site is found only when the whole name matches, so a doubled inner space, a part of a name or a
// domain finds none.
TEST(SiteForSource, WholeNameAfterTrimAndFullLowerCase) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Spotify", "open.spotify.com"},
      {"  SPOTIFY\t", "open.spotify.com"},
      {"Yandex Music", "music.yandex.ru"},
      {"ЯНДЕКС МУЗЫКА", "music.yandex.ru"},
      {"\u00a0Яндекс Музыка\u2003", "music.yandex.ru"},  // no-break and em spaces are white space too
      {"YouTube Music", "music.youtube.com"},
      {"VK", "vk.com"},
      {"vk music", "vk.com"},
      {"VK Музыка", "vk.com"},
      {"SoundCloud", "soundcloud.com"},
      {"Apple Music", "music.apple.com"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"Spotify Free", std::nullopt},
      {"YouTube", std::nullopt},
      {"vk.com", std::nullopt},
      {"Yandex  Music", std::nullopt},
      {"Apple", std::nullopt},
  };
  for (const auto& [name, site] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(site_for_source(name), site);
  }
}

// A text longer than limit code points keeps limit of them and gains an ellipsis, so a limit of 0
// leaves only the ellipsis.
TEST(TruncateChars, CountsCodePoints) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", 0, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc…"},
      {"abc", 0, "…"},
      {"привет", 6, "привет"},
      {"привет", 3, "при…"},
      {"a😀b😀c", 4, "a😀b😀…"},
      {"éé", 1, "é…"},  // precomposed é is one code point
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(truncate_chars(c.text, c.limit), c.expected);
  }
}

// The limit is 128 UTF-16 units and the minimum is 2, filled with zero-width spaces. 126 letters
// plus one pair is exactly 128. Against " (paused)" (9 units), 59 pairs plus the ellipsis make
// 128. A 127-unit tail leaves room only for the ellipsis, so the head goes. A tail of 128 units or
// more is cut together with the head as one text: "h" plus 126 t plus the ellipsis.
TEST(FitTextField, CountsUtf16UnitsAndCutsBetweenWholeCharacters) {
  const std::string zwsp = "\u200b";
  const std::string cjk = "\U00020001";
  struct Case {
    const char* name;
    std::string head;
    std::optional<std::string> tail;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty: two invisible units", "", std::nullopt, zwsp + zwsp},
      {"one BMP character: one more", "ж", std::nullopt, "ж" + zwsp},
      {"one character outside the BMP is two units already", cjk, std::nullopt, cjk},
      {"128 units stay", repeat("ж", 126) + cjk, std::nullopt, repeat("ж", 126) + cjk},
      {"129 units: the pair would straddle the cut, so it goes", repeat("ж", 127) + cjk, std::nullopt,
       repeat("ж", 127) + "…"},
      {"tail kept whole", repeat(cjk, 70), " (paused)", repeat(cjk, 59) + "… (paused)"},
      {"head and tail that fit are joined unchanged", "a", "b", "ab"},
      {"short head and tail are filled up like one text", "", "a", "a" + zwsp},
      {"a tail that fills all but one unit leaves only the ellipsis", "abc", repeat("t", 127),
       "…" + repeat("t", 127)},
      {"a tail of 128 units or more is cut as a whole", "h", repeat("t", 130), "h" + repeat("t", 126) + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Picks the overload by whether the case has a tail.
    EXPECT_EQ(c.tail ? fit_text_field(c.head, *c.tail) : fit_text_field(c.head), c.expected);
  }
}

// What Discord (the fake, which counts as it does) takes: long texts of emoji,
// of characters outside the BMP and of mixed widths, all cut by the builder.
TEST(BuildActivity, DiscordTakesWhatIsBuilt) {
  const std::string art = "https://i.scdn.co/image/ab67616d0000b273";
  // Texts of two-unit emoji, of characters outside the BMP, mixed widths, one emoji and the empty
  // text, each built both playing and paused.
  const std::vector<std::string> texts = {repeat("🎵", 300), repeat("\U00020000", 129), "a" + repeat("😀", 130),
                                          repeat("ж😀", 90), "😀", ""};
  for (const auto& text : texts)
    for (auto playback : {PlaybackState::Playing, PlaybackState::Paused}) {
      SCOPED_TRACE(text);
      // Five shapes per text: both lines with a site, title alone, artist alone, with a cover, and
      // with a track link that grows with the text.
      for (const auto& s : {session(text, text, "Spotify"), session(text, std::nullopt, "YouTube Music"),
                            session(std::nullopt, text), artwork(session(text, "Band", "Spotify"), art),
                            track(session(text, text), "https://x.test/" + text)}) {
        auto built = build_activity(state(s, playback), NOW);
        ASSERT_TRUE(built);
        // activity_breach gives nothing when the fake Discord takes the activity, and otherwise
        // what it refused.
        EXPECT_EQ(testing::activity_breach(*built), std::nullopt) << built->dump();
      }
    }
}

// The host goes into the URL unescaped, so a space and an "&" pass through unchanged.
TEST(FaviconUrl, InsertsTheHostUnescaped) {
  EXPECT_EQ(favicon_url("vk.com"),
            "https://t0.gstatic.com/faviconV2?client=SOCIAL&type=FAVICON&fallback_opts=TYPE,SIZE,URL"
            "&url=https://vk.com&size=128");
  EXPECT_EQ(favicon_url("a b&c"),
            "https://t0.gstatic.com/faviconV2?client=SOCIAL&type=FAVICON&fallback_opts=TYPE,SIZE,URL"
            "&url=https://a b&c&size=128");
}

}  // namespace
}  // namespace tolvin
