/*
 * Tests activity_unchanged, which decides whether an activity differs from the published one in
 * anything Discord shows, and set_activity's publishing rules on a fake monotonic clock against
 * FakeDiscord. A changed activity waits until 15 s after the last sent one; an unchanged one,
 * start within 3000 ms, is sent again only after 120 s; clearing sends a null activity only when
 * something is stored; failures, refusals, reconnects, id changes and close each affect the stored
 * activity and the timer differently. PublishingTest counts SET_ACTIVITY frames to tell whether a
 * call sent anything, and a further test checks the fake's own UTF-16 length limits.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "discord/activity/activity.h"
#include "discord/client/discord_client.h"
#include "support/fake_discord.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::DiscordTestDir;
using testing::FakeDiscord;
using testing::FakeReply;

class FakeMonotonicClock final : public MonotonicClock {
 public:
  // Time moves only when a test advances or rewinds it; sleep_for advances it at once, without
  // really waiting.
  Instant now() override { return now_; }
  void sleep_for(std::chrono::milliseconds d) override { now_ += d; }
  void advance(std::chrono::milliseconds d) { now_ += d; }
  void rewind(std::chrono::milliseconds d) { now_ -= d; }

 private:
  // Starting at 1000 h leaves room to rewind without going below the zero Instant.
  Instant now_ = Instant{} + 1000h;
};

// Start and end are epoch milliseconds; end is start plus 180000 ms.
json activity(std::string details, std::uint64_t start = 1'700'000'000'000) {
  return {{"assets", {{"large_image", "https://i.scdn.co/image/a"}, {"large_text", details}}},
          {"details", details},
          {"state", "Artist"},
          {"timestamps", {{"end", start + 180'000}, {"start", start}}},
          {"type", 2}};
}

json with(json base, const json::json_pointer& at, json value) {
  base[at] = std::move(value);
  return base;
}

json without(json base, const json::json_pointer& at) {
  // Removes the last key of the pointer from its parent object, e.g. "/timestamps" from the root.
  base[at.parent_pointer()].erase(at.back());
  return base;
}

TEST(ActivityUnchanged, ComparesOnlyWhatIsShown) {
  const json a = activity("Song");
  const json with_buttons = with(a, "/buttons"_json_pointer,
                                 json::array({{{"label", "Открыть трек"}, {"url", "https://x.test/1"}}}));
  struct Case {
    const char* name;
    json next;
    json published;
    bool unchanged;
  };
  const std::vector<Case> cases = {
      {"identical", a, a, true},
      {"start 3000 ms later", activity("Song", 1'700'000'003'000), a, true},
      {"start 3000 ms earlier", activity("Song", 1'699'999'997'000), a, true},
      {"start 3001 ms later", activity("Song", 1'700'000'003'001), a, false},
      {"start in only one", without(a, "/timestamps"_json_pointer), a, false},
      {"start absent in both", without(a, "/timestamps"_json_pointer), without(a, "/timestamps"_json_pointer),
       true},
      {"start null against absent", with(a, "/timestamps"_json_pointer, nullptr),
       without(a, "/timestamps"_json_pointer), true},
      {"start not a whole number", with(a, "/timestamps/start"_json_pointer, 1.7e12), a, false},
      {"start negative in both", with(a, "/timestamps/start"_json_pointer, -5),
       with(a, "/timestamps/start"_json_pointer, -5), false},
      {"start written signed", with(a, "/timestamps/start"_json_pointer, std::int64_t{1'700'000'000'000}), a,
       true},
      {"other details", with(a, "/details"_json_pointer, "Other"), a, false},
      {"other state", with(a, "/state"_json_pointer, "Artist (paused)"), a, false},
      {"other large image", with(a, "/assets/large_image"_json_pointer, "https://i.scdn.co/image/b"), a, false},
      {"small image added", with(a, "/assets/small_image"_json_pointer, "https://icon"), a, false},
      {"small image null against missing", with(a, "/assets/small_image"_json_pointer, nullptr), a, true},
      {"assets not an object against missing image", with(a, "/assets"_json_pointer, 5),
       without(a, "/assets"_json_pointer), true},
      {"buttons added", with_buttons, a, false},
      {"other button url", with(with_buttons, "/buttons/0/url"_json_pointer, "https://x.test/2"), with_buttons,
       false},
      {"number and text differ", with(a, "/details"_json_pointer, 1), with(a, "/details"_json_pointer, "1"),
       false},
      {"1 and 1.0 differ", with(a, "/details"_json_pointer, 1), with(a, "/details"_json_pointer, 1.0), false},
      {"only large text differs", with(a, "/assets/large_text"_json_pointer, "x"), a, true},
      {"only small text differs", with(a, "/assets/small_text"_json_pointer, "x"), a, true},
      {"only end differs", with(a, "/timestamps/end"_json_pointer, 1), a, true},
      {"only type differs", with(a, "/type"_json_pointer, 0), a, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(activity_unchanged(c.next, c.published), c.unchanged);
  }
}

// A client on a fake clock against a fake Discord; counts SET_ACTIVITY frames.
class PublishingTest : public ::testing::Test {
 protected:
  // Declared in this order so the fake's folder exists before the fake, and the clock before the
  // client that is given it.
  DiscordTestDir dir;
  FakeMonotonicClock clock;
  // Optional so tests can destroy the fake and build a new one to stand for Discord quitting or
  // restarting.
  std::optional<FakeDiscord> discord{std::in_place, dir.path()};
  DiscordClient client{"1234567890123456789", clock};

  std::vector<json> sent() {
    std::vector<json> out;
    // Opcode 1 only, so handshakes (0) and PINGs (3) are not counted.
    for (const auto& f : discord->frames())
      if (f.opcode == 1) out.push_back(f.json());
    return out;
  }
  // Publishes and reports whether a SET_ACTIVITY went out.
  bool publish(const std::optional<json>& a) {
    // Comparing counts before and after tells whether this call wrote a SET_ACTIVITY; a failed
    // Status also fails the test.
    std::size_t before = sent().size();
    auto st = client.set_activity(a);
    EXPECT_TRUE(st) << st.error();
    return sent().size() > before;
  }
};

TEST_F(PublishingTest, FirstPublishGoesOutAtOnceAsTheExactMessage) {
  const json a = activity("Song");
  ASSERT_TRUE(publish(a));
  auto msg = sent().back();
  // The activity goes out unchanged; pid must be an unsigned number equal to this process's id.
  EXPECT_EQ(msg["args"]["activity"], a);
  EXPECT_EQ(msg["args"]["pid"], static_cast<std::uint64_t>(::getpid()));
  EXPECT_TRUE(msg["args"]["pid"].is_number_unsigned());

  std::string text = discord->frames().back().payload;
  std::string pid = std::to_string(::getpid());
  // The whole payload is pinned: sorted keys at every level, compact text, then cmd and a nonce
  // ending in this process's id.
  std::regex shape(R"(\{"args":\{"activity":\{"assets":\{"large_image":"https://i.scdn.co/image/a","large_text":"Song"\},)"
                   R"("details":"Song","state":"Artist","timestamps":\{"end":1700000180000,"start":1700000000000\},)"
                   R"("type":2\},"pid":)" + pid + R"(\},"cmd":"SET_ACTIVITY","nonce":"tp-[0-9]+-)" + pid + R"("\})");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST_F(PublishingTest, AChangedActivityWaitsForTheFifteenSeconds) {
  ASSERT_TRUE(publish(activity("One")));
  clock.advance(5s);
  // From 5 s to 14 s after the first publish the changed activity is held back; at exactly 15 s it
  // goes out.
  for (int second = 5; second < 15; ++second) {
    SCOPED_TRACE(second);
    EXPECT_FALSE(publish(activity("Two")));
    clock.advance(1s);
  }
  EXPECT_TRUE(publish(activity("Two")));  // 15 s exactly
  EXPECT_EQ(sent().back()["args"]["activity"]["details"], "Two");
}

TEST_F(PublishingTest, AClockBehindTheLastPublishSendsNothing) {
  ASSERT_TRUE(publish(activity("One")));
  clock.rewind(1s);
  EXPECT_FALSE(publish(activity("Two")));
}

// start + 2500 is within the 3000 ms tolerance, so it counts as unchanged: held at 30 s and 119 s,
// resent at 120 s. Then start + 5501 is 3001 ms from the published start + 2500, a change, and 16
// s have passed, so it goes out.
TEST_F(PublishingTest, StartToleranceAndTheTwoMinuteRepublish) {
  const std::uint64_t start = 1'700'000'000'000;
  ASSERT_TRUE(publish(activity("Song", start)));
  clock.advance(30s);
  EXPECT_FALSE(publish(activity("Song", start + 2'500)));
  clock.advance(89s);
  EXPECT_FALSE(publish(activity("Song", start + 2'500)));  // 119 s
  clock.advance(1s);
  EXPECT_TRUE(publish(activity("Song", start + 2'500)));  // 120 s: sent though unchanged
  clock.advance(16s);
  EXPECT_TRUE(publish(activity("Song", start + 2'500 + 3'001)));  // a seek
}

TEST_F(PublishingTest, PausingIsAChange) {
  json playing = activity("Song");
  // Paused: a different state and no timestamps, so activity_unchanged sees a change and the 15 s
  // rule applies.
  json paused = without(with(playing, "/state"_json_pointer, "Artist (paused)"), "/timestamps"_json_pointer);
  ASSERT_TRUE(publish(playing));
  clock.advance(14s);
  EXPECT_FALSE(publish(paused));
  clock.advance(1s);
  EXPECT_TRUE(publish(paused));
}

// A clear with nothing stored sends nothing and does not even connect. A clear of a stored
// activity goes out at once, as a null activity under args, and a second clear sends nothing.
TEST_F(PublishingTest, ClearingSendsNullOnlyWhenSomethingIsPublished) {
  EXPECT_FALSE(publish(std::nullopt));
  EXPECT_EQ(discord->connections_accepted(), 0);  // not even a connection

  ASSERT_TRUE(publish(activity("Song")));
  clock.advance(1s);
  ASSERT_TRUE(publish(std::nullopt));  // no interval applies
  auto msg = sent().back();
  EXPECT_TRUE(msg["args"]["activity"].is_null());
  EXPECT_TRUE(msg["args"].contains("activity"));
  EXPECT_EQ(msg["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(discord->frames().back().payload.rfind(R"({"args":{"activity":null,"pid":)", 0), 0u);
  EXPECT_FALSE(publish(std::nullopt));

  // The interval still counts from the last publish.
  clock.advance(5s);
  // 6 s after the clear is held, 15 s after it is sent, so the clear restarted the interval.
  EXPECT_FALSE(publish(activity("Song")));
  clock.advance(9s);
  EXPECT_TRUE(publish(activity("Song")));
}

// When Discord is gone the clear fails with the write error, yet the stored activity is still
// forgotten.
TEST_F(PublishingTest, FailedClearStillForgetsTheActivity) {
  ASSERT_TRUE(publish(activity("Song")));
  discord.reset();  // Discord quits
  auto st = client.set_activity(std::nullopt);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "discord ipc write failed: Broken pipe (os error 32)");
  st = client.set_activity(std::nullopt);
  EXPECT_TRUE(st) << "nothing is stored any more, so nothing is sent";
}

// The lost pipe is noticed by the ping; the clear then opens a second connection to send the null
// activity.
TEST_F(PublishingTest, ClearAfterALostPipeConnectsFirst) {
  ASSERT_TRUE(publish(activity("Song")));
  discord->set_frame_reply(FakeReply::close());
  EXPECT_FALSE(client.ping());
  EXPECT_FALSE(client.is_connected());
  discord->set_frame_reply(FakeReply::echo());
  ASSERT_TRUE(publish(std::nullopt));
  EXPECT_EQ(discord->connections_accepted(), 2);
}

// A failed exchange does not restart the interval: at 17 s the new activity goes out, since 17 s
// have passed since the last success at 0 s.
TEST_F(PublishingTest, AFailedPublishKeepsTheLastOne) {
  ASSERT_TRUE(publish(activity("One")));
  clock.advance(16s);
  discord->set_frame_reply(FakeReply::close());
  auto st = client.set_activity(activity("Two"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "read header: failed to fill whole buffer");

  discord->set_frame_reply(FakeReply::echo());
  clock.advance(1s);
  EXPECT_TRUE(publish(activity("Two"))) << "sent as soon as asked: 17 s since the last success";
}

// Discord's error 4000 refusal is returned as an error, and the pipe stays open. The refused
// activity is not stored, yet its attempt at 15 s restarts the 15 s wait: held at 29 s, sent again
// and refused again at 30 s.
TEST_F(PublishingTest, ARefusedActivityIsNotStoredAndCountsTowardsTheInterval) {
  const json refused = activity("x");  // Discord wants at least 2 characters
  ASSERT_TRUE(publish(activity("Song")));
  clock.advance(15s);
  auto st = client.set_activity(refused);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(),
            R"(discord error 4000: child "activity" fails because [child "details" fails because )"
            R"(["details" length must be at least 2 characters long]])");
  EXPECT_TRUE(client.is_connected());

  clock.advance(14s);
  EXPECT_FALSE(publish(refused)) << "no second try within 15 s of the refused one";
  clock.advance(1s);
  std::size_t sent_before = sent().size();
  EXPECT_FALSE(client.set_activity(refused));
  EXPECT_EQ(sent().size(), sent_before + 1) << "tried again: it was never published";
}

TEST_F(PublishingTest, AnActivityOfLongEmojiTextsIsTakenByDiscord) {
  MediaSession s;
  s.session_id = "player";
  s.source_name = "Spotify";
  std::string emoji;
  // 120 emoji, four UTF-8 bytes each; build_activity must shorten the texts enough that the fake
  // accepts the result and it is sent unaltered.
  for (int i = 0; i < 120; ++i) emoji += "🎵";
  s.title = emoji;
  s.artist = emoji;
  s.artwork_url = "https://i.scdn.co/image/a";
  s.playback_state = PlaybackState::Paused;
  auto built = build_activity(s, 1'700'000'000'000);
  ASSERT_TRUE(built);
  auto st = client.set_activity(*built);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(sent().back()["args"]["activity"], *built);
}

// The fake's own check, which the tests above rely on: lengths as Discord
// counts them, in UTF-16 units.
TEST(FakeDiscordLimits, TextsAndLinksAreMeasuredInUtf16Units) {
  // n copies of unit joined together.
  auto repeat = [](std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    const char* name;
    json activity;
    bool refused;
  };
  // Limits as these cases set them: a text of 2 to 128 UTF-16 units, a link up to 512. An emoji or
  // U+20000 counts 2 units; "ж" is 2 bytes but 1 unit, so 65 of them pass.
  const std::vector<Case> cases = {
      {"128 ASCII letters", {{"details", repeat("a", 128)}}, false},
      {"129 ASCII letters", {{"details", repeat("a", 129)}}, true},
      {"64 emoji are 128 units", {{"state", repeat("😀", 64)}}, false},
      {"65 emoji are 130 units", {{"state", repeat("😀", 65)}}, true},
      {"65 Cyrillic letters of two bytes each", {{"state", repeat("ж", 65)}}, false},
      {"one emoji is two units", {{"details", "😀"}}, false},
      {"one letter is too short", {{"details", "a"}}, true},
      {"an image text outside the BMP", {{"assets", {{"large_text", repeat("\U00020000", 65)}}}}, true},
      {"a link of 512 units", {{"buttons", json::array({{{"label", "L"}, {"url", repeat("😀", 256)}}})}},
       false},
      {"a link of 514 units", {{"buttons", json::array({{{"label", "L"}, {"url", repeat("😀", 257)}}})}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::activity_breach(c.activity).has_value(), c.refused);
  }
}

// The Discord that reconnects has no activity on the new connection, so the unchanged activity is
// sent 7 s after the last publish, inside the 15 s wait; 1 s later it is held back again.
TEST_F(PublishingTest, ANewConnectionPublishesTheUnchangedActivityAtOnce) {
  const json a = activity("Song");
  ASSERT_TRUE(publish(a));
  clock.advance(5s);
  discord.reset();  // Discord restarts
  discord.emplace(dir.path());
  clock.advance(1s);
  EXPECT_FALSE(client.ping()) << "the old connection is gone";
  clock.advance(1s);
  ASSERT_TRUE(client.ping());
  ASSERT_TRUE(publish(a)) << "nothing is on the new connection yet, 7 s after the last publish";
  EXPECT_EQ(sent().back()["args"]["activity"], a);
  clock.advance(1s);
  EXPECT_FALSE(publish(a)) << "and from then on the intervals apply again";
}

// After the failed ping, the next publish reconnects and resends without a ping first. 20 s later
// on the open connection the unchanged activity is held, being under 120 s, and the new fake saw a
// single connection.
TEST_F(PublishingTest, AnActivityLostWithItsConnectionIsRepublishedAtTheNextTick) {
  const json a = activity("Song");
  ASSERT_TRUE(publish(a));
  clock.advance(20s);
  discord.reset();  // Discord restarts
  discord.emplace(dir.path());
  EXPECT_FALSE(client.ping()) << "the old connection is gone";
  clock.advance(1s);
  ASSERT_TRUE(publish(a)) << "the next tick connects and publishes, without waiting for a ping";
  EXPECT_EQ(sent().back()["args"]["activity"], a);
  clock.advance(20s);
  EXPECT_FALSE(publish(a)) << "held back again while the new connection is open";
  EXPECT_EQ(discord->connections_accepted(), 1);
}

// The same id keeps both the stored activity and the timer, so "Other" 1 s later is held. A new id
// reconnects and publishes at once.
TEST_F(PublishingTest, NewApplicationIdPublishesAtOnce) {
  ASSERT_TRUE(publish(activity("Song")));
  clock.advance(1s);
  client.set_client_id("1234567890123456789");  // the same: nothing forgotten
  EXPECT_FALSE(publish(activity("Other")));
  client.set_client_id("42");
  EXPECT_TRUE(publish(activity("Song")));
  EXPECT_EQ(discord->connections_accepted(), 2);
}

// After close nothing is stored, so a clear sends nothing; the timer still counts from the first
// publish: held at 10 s, sent at 15 s.
TEST_F(PublishingTest, CloseForgetsTheActivityButNotTheTime) {
  ASSERT_TRUE(publish(activity("Song")));
  client.close();
  EXPECT_FALSE(publish(std::nullopt));
  clock.advance(10s);
  EXPECT_FALSE(publish(activity("Song")));
  clock.advance(5s);
  EXPECT_TRUE(publish(activity("Song")));
}

}  // namespace
}  // namespace tolvin
