/*
 * Tests how update payloads become MediaSession values and how update messages reach a channel.
 * parse_update_payload is fed JSON with a FixedClock, and its result is checked through
 * session_value_json. debug_optional_text's log format is checked next. UpdateStep then runs
 * apply_update_message against a real channel, with last carrying the current player id from call
 * to call.
 */
#include "ext_server/update_message.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "state/channel.h"

namespace tolvin {
namespace {

using nlohmann::json;

// A clock that always returns one fixed time and counts its reads, so a test can check whether and
// how often the parser asks for the time.
class FixedClock : public WallClock {
 public:
  std::uint64_t now_ms() override {
    ++reads;
    return 1'700'000'000'123;
  }
  int reads = 0;
};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// An https artwork address on an allowed host, padded to exactly `bytes` bytes.
std::string artwork_url_of_size(std::size_t bytes) {
  // The prefix is 25 bytes, so a request for 2048 adds 2023 letters; bytes must be at least 25.
  std::string url = "https://i.ytimg.com/vi/x/";
  return url + std::string(bytes - url.size(), 'a');
}

TEST(ParseUpdatePayload, BuildsTheWholeSessionFromAFullPayload) {
  FixedClock clock;
  json payload = {{"host", "open.spotify.com"},
                  {"title", " Song "},
                  {"artist", "Band"},
                  {"album", "Record"},
                  {"artworkUrl", "https://i.scdn.co/image/abc"},
                  {"trackUrl", "https://open.spotify.com/track/1"},
                  {"durationMs", 200000},
                  {"positionMs", 1234.9},
                  {"playing", true},
                  {"unknownKey", 1}};
  // The title is trimmed, the fractional position is truncated to 1234, the unknown key is
  // ignored, and the single clock read fills both positionUpdatedAt and metadataTimestamp.
  auto session = parse_update_payload(payload, clock);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(clock.reads, 1);
  EXPECT_EQ(session_value_json(*session), json::parse(R"({
    "sessionId": "ext:Spotify", "sourceName": "Spotify", "title": "Song", "artist": "Band",
    "album": "Record", "artworkUrl": "https://i.scdn.co/image/abc", "localArtworkUrl": null,
    "durationMs": 200000, "positionMs": 1234, "positionUpdatedAt": 1700000000123,
    "playbackState": "playing", "trackUrl": "https://open.spotify.com/track/1",
    "metadataTimestamp": 1700000000123,
    "capabilities": {"title": true, "artist": true, "album": true, "artwork": true,
                     "duration": true, "position": true, "trackUrl": true}})"));
}

// One table row; name becomes the test name through PrintTo and the name generator below.
struct PayloadCase {
  const char* name;
  json payload;
  // Keys of the session record that must hold these values; null for a rejected payload.
  json expected;
};

void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

class ParseUpdatePayloadTable : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(ParseUpdatePayloadTable, GivesTheExpectedFields) {
  const auto& c = GetParam();
  FixedClock clock;
  // A rejected payload returns nothing before the clock is read; an accepted one is checked only
  // on the keys listed in expected.
  auto session = parse_update_payload(c.payload, clock);
  if (c.expected.is_null()) {
    EXPECT_FALSE(session.has_value());
    EXPECT_EQ(clock.reads, 0);
    return;
  }
  ASSERT_TRUE(session.has_value());
  json record = session_value_json(*session);
  for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(record[key], value) << key;
}

// The 300 Cyrillic letters take 600 bytes but are kept whole, so the title limit counts
// characters, not bytes; 301 Latin letters are cut to 300.
const std::string kCyrillic300 = repeat("я", 300);
const std::string kLatin301 = repeat("a", 301);

// Rules these rows show: the host must be a string that is non-blank after Unicode trimming, and
// it is lower-cased beyond ASCII. A title or artist must be a non-blank string, and an unknown
// host becomes its own source name. Trimming happens before the 300-character cut, so 299 letters
// plus two spaces and b keep one trailing space. Artwork must be https, in lower case, on an
// allowed host, and at most 2048 bytes. Track links must name an allowed host exactly, with no
// user info, and are kept as sent. Durations must be numbers from 0 to 86400000, with fractions
// truncated. Only a boolean true means playing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUpdatePayloadTable,
    ::testing::Values(
        PayloadCase{"not_an_object", json::array({1}), nullptr},
        PayloadCase{"empty_object", json::object(), nullptr},
        PayloadCase{"no_host", {{"title", "t"}}, nullptr},
        PayloadCase{"host_not_a_string", {{"host", 5}, {"title", "t"}}, nullptr},
        PayloadCase{"blank_host", {{"host", " \u3000\t"}, {"title", "t"}}, nullptr},
        PayloadCase{"album_but_no_title_or_artist", {{"host", "vk.com"}, {"album", "a"}}, nullptr},
        PayloadCase{"blank_title_and_artist", {{"host", "vk.com"}, {"title", "  "}, {"artist", 7}}, nullptr},
        PayloadCase{"host_in_capitals_with_blanks",
                    {{"host", "  MUSIC.YOUTUBE.COM  "}, {"title", "t"}},
                    {{"sessionId", "ext:YouTube Music"}, {"sourceName", "YouTube Music"}}},
        PayloadCase{"host_outside_the_table",
                    {{"host", "Example.ORG"}, {"artist", "a"}},
                    {{"sessionId", "ext:example.org"}, {"sourceName", "example.org"},
                     {"title", nullptr}, {"capabilities", {{"title", false}, {"artist", true}, {"album", false},
                      {"artwork", false}, {"duration", false}, {"position", false}, {"trackUrl", false}}}}},
        PayloadCase{"host_lower_cased_beyond_ascii",
                    {{"host", "МУЗЫКА.РФ"}, {"title", "t"}}, {{"sourceName", "музыка.рф"}}},
        PayloadCase{"cyrillic_host_names_a_source", {{"host", "music.yandex.ru"}, {"title", "t"}},
                    {{"sessionId", "ext:Яндекс Музыка"}}},
        PayloadCase{"title_cut_to_300_chars", {{"host", "vk.ru"}, {"title", kLatin301}},
                    {{"title", kLatin301.substr(0, 300)}, {"sourceName", "VK Музыка"}}},
        PayloadCase{"cyrillic_title_of_300_chars_kept", {{"host", "vk.ru"}, {"title", kCyrillic300}},
                    {{"title", kCyrillic300}}},
        PayloadCase{"cut_title_not_trimmed_again",
                    {{"host", "vk.ru"}, {"title", repeat("a", 299) + "  b"}}, {{"title", repeat("a", 299) + " "}}},
        PayloadCase{"artwork_of_2048_bytes_kept", {{"host", "vk.ru"}, {"title", "t"},
                    {"artworkUrl", artwork_url_of_size(2048)}},
                    {{"artworkUrl", artwork_url_of_size(2048)}, {"capabilities", {{"title", true}, {"artist", false},
                      {"album", false}, {"artwork", true}, {"duration", false}, {"position", false},
                      {"trackUrl", false}}}}},
        PayloadCase{"artwork_of_2049_bytes_dropped", {{"host", "vk.ru"}, {"title", "t"},
                    {"artworkUrl", artwork_url_of_size(2049)}}, {{"artworkUrl", nullptr}}},
        PayloadCase{"artwork_scheme_in_capitals_dropped", {{"host", "vk.ru"}, {"title", "t"},
                    {"artworkUrl", "HTTPS://i.ytimg.com/a.jpg"}}, {{"artworkUrl", nullptr}}},
        PayloadCase{"artwork_over_plain_http_dropped", {{"host", "vk.ru"}, {"title", "t"},
                    {"artworkUrl", "http://i.ytimg.com/a.jpg"}}, {{"artworkUrl", nullptr}}},
        PayloadCase{"artwork_on_a_foreign_host_dropped", {{"host", "vk.ru"}, {"title", "t"},
                    {"artworkUrl", "https://evil.example/a.jpg"}}, {{"artworkUrl", nullptr}}},
        PayloadCase{"artwork_trimmed", {{"host", "vk.ru"}, {"title", "t"},
                    {"artworkUrl", "  https://i.ytimg.com/a.jpg\n"}}, {{"artworkUrl", "https://i.ytimg.com/a.jpg"}}},
        PayloadCase{"track_link_with_port_kept_as_sent", {{"host", "vk.ru"}, {"title", "t"},
                    {"trackUrl", "https://Music.YouTube.com:443/watch?v=1"}},
                    {{"trackUrl", "https://Music.YouTube.com:443/watch?v=1"}}},
        PayloadCase{"track_link_with_user_info_dropped", {{"host", "vk.ru"}, {"title", "t"},
                    {"trackUrl", "https://open.spotify.com@evil.example/x"}}, {{"trackUrl", nullptr}}},
        PayloadCase{"track_link_on_a_look_alike_host_dropped", {{"host", "vk.ru"}, {"title", "t"},
                    {"trackUrl", "https://evilvk.com/x"}}, {{"trackUrl", nullptr}, {"title", "t"}}},
        PayloadCase{"track_link_on_a_sub_domain_dropped", {{"host", "vk.ru"}, {"title", "t"},
                    {"trackUrl", "https://www.open.spotify.com/x"}}, {{"trackUrl", nullptr}}},
        PayloadCase{"duration_of_24_hours_kept", {{"host", "vk.ru"}, {"title", "t"}, {"durationMs", 86400000}},
                    {{"durationMs", 86400000}}},
        PayloadCase{"duration_above_24_hours_dropped",
                    {{"host", "vk.ru"}, {"title", "t"}, {"durationMs", 86400001}}, {{"durationMs", nullptr}}},
        PayloadCase{"negative_duration_dropped", {{"host", "vk.ru"}, {"title", "t"}, {"durationMs", -1}},
                    {{"durationMs", nullptr}}},
        PayloadCase{"fractional_duration_truncated", {{"host", "vk.ru"}, {"title", "t"}, {"durationMs", 1.5}},
                    {{"durationMs", 1}}},
        PayloadCase{"negative_zero_is_zero", {{"host", "vk.ru"}, {"title", "t"}, {"durationMs", -0.0}},
                    {{"durationMs", 0}}},
        PayloadCase{"duration_as_a_string_dropped", {{"host", "vk.ru"}, {"title", "t"}, {"durationMs", "1000"}},
                    {{"durationMs", nullptr}}},
        PayloadCase{"huge_unsigned_position_dropped",
                    {{"host", "vk.ru"}, {"title", "t"}, {"positionMs", 18446744073709551615ull}},
                    {{"positionMs", nullptr}, {"positionUpdatedAt", nullptr}}},
        PayloadCase{"position_sets_its_update_time", {{"host", "vk.ru"}, {"title", "t"}, {"positionMs", 0}},
                    {{"positionMs", 0}, {"positionUpdatedAt", 1700000000123ull}}},
        PayloadCase{"playing_as_a_string_is_paused", {{"host", "vk.ru"}, {"title", "t"}, {"playing", "true"}},
                    {{"playbackState", "paused"}}},
        PayloadCase{"playing_missing_is_paused", {{"host", "vk.ru"}, {"title", "t"}},
                    {{"playbackState", "paused"}, {"metadataTimestamp", 1700000000123ull}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseUpdatePayload, NonFiniteTimesAreDropped) {
  // The parser refuses such literals, but a value built in code can hold them.
  FixedClock clock;
  json payload = {{"host", "vk.com"}, {"title", "t"},
                  {"durationMs", std::numeric_limits<double>::infinity()},
                  {"positionMs", std::numeric_limits<double>::quiet_NaN()}};
  // Neither non-finite time survives, yet the payload itself is still accepted.
  auto session = parse_update_payload(payload, clock);
  ASSERT_TRUE(session.has_value());
  EXPECT_FALSE(session->duration_ms.has_value());
  EXPECT_FALSE(session->position_ms.has_value());
}

TEST(DebugOptionalText, WritesNoneOrSomeWithEscapes) {
  EXPECT_EQ(debug_optional_text(std::nullopt), "None");
  EXPECT_EQ(debug_optional_text(std::string("Песня")), "Some(\"Песня\")");
  EXPECT_EQ(debug_optional_text(std::string("a\"b\\c'd")), R"(Some("a\"b\\c'd"))");
  // Tab, CR, LF and NUL get short escapes, and other control characters, U+0085 included, get a
  // braced hex escape. Quote and backslash are escaped, while the single quote and Cyrillic
  // letters are left as they are.
  EXPECT_EQ(debug_optional_text(std::string("\t\r\n\x1b\x7f\u0085") + std::string(1, '\0')),
            R"(Some("\t\r\n\u{1b}\u{7f}\u{85}\0"))");
}

// A fixture with a real channel; tx and rx are references into ch, which is declared before them,
// so they bind to members that are already constructed.
class UpdateStep : public ::testing::Test {
 protected:
  static json update(std::string_view host) {
    return {{"type", "update"}, {"payload", {{"host", host}, {"title", "t"}}}};
  }
  std::vector<MediaUpdate> drain() {
    std::vector<MediaUpdate> out;
    // try_recv returns at once, so drain collects only updates already sent and stops at the first
    // status that is not Ok.
    for (auto r = rx.try_recv(); r.status == RecvStatus::Ok; r = rx.try_recv()) out.push_back(std::move(*r.value));
    return out;
  }
  // Labels each update by kind and id, so a whole sequence compares as one vector.
  static std::string id_of(const MediaUpdate& u) {
    if (auto* up = std::get_if<MediaUpdateUpsert>(&u)) return "upsert " + up->session.session_id;
    return "removed " + std::get<MediaUpdateRemoved>(u).session_id;
  }

  FixedClock clock;
  std::pair<Sender<MediaUpdate>, Receiver<MediaUpdate>> ch = channel<MediaUpdate>();
  Sender<MediaUpdate>& tx = ch.first;
  Receiver<MediaUpdate>& rx = ch.second;
  // The id of the player most recently upserted; it is passed by reference so each call can
  // compare against it and update it.
  std::optional<std::string> last;
};

TEST_F(UpdateStep, RemovesThePreviousPlayerOnlyWhenTheIdChanges) {
  // A repeat of the same id only upserts again; a new id first removes the old one, then upserts,
  // and last follows it.
  EXPECT_TRUE(apply_update_message(update("music.youtube.com"), "peer", tx, last, clock));
  EXPECT_TRUE(apply_update_message(update("music.youtube.com"), "peer", tx, last, clock));
  EXPECT_TRUE(apply_update_message(update("open.spotify.com"), "peer", tx, last, clock));
  std::vector<std::string> ids;
  for (const auto& u : drain()) ids.push_back(id_of(u));
  EXPECT_EQ(ids, (std::vector<std::string>{"upsert ext:YouTube Music", "upsert ext:YouTube Music",
                                           "removed ext:YouTube Music", "upsert ext:Spotify"}));
  EXPECT_EQ(last, "ext:Spotify");
}

TEST_F(UpdateStep, RejectedPayloadSendsNothingAndKeepsTheConnection) {
  EXPECT_TRUE(apply_update_message(update("vk.com"), "peer", tx, last, clock));
  drain();
  // No payload, a payload that is not an object, and a payload with no title or artist all return
  // true, send nothing and leave last at the earlier id.
  for (json bad : {json{{"type", "update"}}, json{{"type", "update"}, {"payload", "x"}},
                   json{{"type", "update"}, {"payload", {{"host", "vk.ru"}}}}})
    EXPECT_TRUE(apply_update_message(bad, "peer", tx, last, clock));
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(last, "ext:VK Музыка");
}

TEST_F(UpdateStep, FailsOnlyWhenTheReceiverIsGone) {
  { auto gone = std::move(rx); }
  // With the receiver dropped, the send fails and the call reports false.
  EXPECT_FALSE(apply_update_message(update("vk.com"), "peer", tx, last, clock));
  // A rejected payload sends nothing, so it cannot fail.
  EXPECT_TRUE(apply_update_message(json{{"type", "update"}}, "peer", tx, last, clock));
}

}  // namespace
}  // namespace tolvin
