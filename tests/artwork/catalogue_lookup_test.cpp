/*
 * Checks lookup_cover against iTunes, Deezer and SoundCloud answers served by the local HTTPS
 * server. iTunes is asked first, then Deezer, and SoundCloud only when a client id is given. The
 * first element whose title matches decides the result. The tests also cover the query each
 * service receives, image size rewriting, and the caching of both hits and misses. Outages are
 * retried only after ARTWORK_RETRY_AFTER, and search sequences are spaced a second apart on the
 * fake clock, whose recorded sleeps are asserted.
 */
#include "artwork/catalogue_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "artwork_fixture.h"

namespace tolvin::testing {
namespace {

using nlohmann::json;

class CatalogueLookupTest : public ArtworkNetTest {
 protected:
  // Each lookup that reaches the services logs one "cover lookup:" line, so this count shows
  // whether a call was answered from the cache.
  std::size_t lookup_lines() {
    std::size_t n = 0;
    for (const auto& line : log.lines())
      if (line.find("cover lookup:") != std::string::npos) ++n;
    return n;
  }
};

// The non-object element, the other title and the non-string trackName are passed over. "Song
// (Remastered)" matches "Song" once the bracketed part is dropped, so it decides the result before
// the plain "Song" that follows it.
const json ITUNES_RESULTS = {
    {"resultCount", 4},
    {"results",
     json::array({
         "not an object",
         {{"trackName", "Different Track"},
          {"artworkUrl100", "https://is1-ssl.mzstatic.com/wrong/100x100bb.jpg"}},
         {{"trackName", 42}, {"artworkUrl100", "https://is1-ssl.mzstatic.com/wrong2/100x100bb.jpg"}},
         {{"trackName", "Song (Remastered)"},
          {"artworkUrl100", "https://is1-ssl.mzstatic.com/image/100x100/abc/100x100bb.jpg"},
          {"trackViewUrl", "https://music.apple.com/track/1"}},
         {{"trackName", "Song"}, {"artworkUrl100", "https://is1-ssl.mzstatic.com/later/100x100bb.jpg"}},
     })}};

// The term is the trimmed artist plus the title without its bracketed part, joined by a space and
// percent-encoded as "The%20Artist%20Song". Both "100x100" parts of the artwork URL become
// "600x600". The log line keeps the raw inputs, and Deezer is never asked once iTunes has found
// the cover.
TEST_F(CatalogueLookupTest, ItunesFirstMatchingElementDecides) {
  on_host("itunes.apple.com", [](const TestRequest&) { return json_answer(ITUNES_RESULTS.dump()); });
  auto hit = lookup_cover(*state, "  The Artist ", "Song (Official Video)");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->artwork_url, "https://is1-ssl.mzstatic.com/image/600x600/abc/600x600bb.jpg");
  EXPECT_EQ(hit->track_url, "https://music.apple.com/track/1");

  auto seen = requests_to("itunes.apple.com");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(path_of(seen[0].target), "/search");
  EXPECT_EQ(param_of(seen[0].target, "term"), "The%20Artist%20Song");
  EXPECT_EQ(param_of(seen[0].target, "entity"), "song");
  EXPECT_EQ(param_of(seen[0].target, "limit"), "5");
  EXPECT_TRUE(requests_to("api.deezer.com").empty());
  EXPECT_EQ(
      log.lines(),
      std::vector<std::string>{
          "DEBUG tolvin_player_lib::artwork: cover lookup: found for   The Artist  / Song (Official Video)"});
}

// "SONG" matches "Song" regardless of case, and the cover comes from album.cover_xl.
const json DEEZER_DATA = {
    {"data",
     json::array({
         {{"title", "Unrelated"}, {"album", {{"cover_xl", "https://cdn-images.dzcdn.net/wrong.jpg"}}}},
         {{"title", "SONG"},
          {"link", "https://www.deezer.com/track/9"},
          {"album", {{"cover_xl", "https://cdn-images.dzcdn.net/images/cover/1000x1000.jpg"}}}},
     })}};

// Ways for iTunes to give nothing; Deezer is asked next each time.
struct ItunesMiss {
  const char* name;
  TestResponse answer;
};

class ItunesMissTest : public CatalogueLookupTest, public ::testing::WithParamInterface<ItunesMiss> {};

// Deezer receives the same artist-and-title query as iTunes, under "q", with limit 5.
TEST_P(ItunesMissTest, FallsThroughToDeezer) {
  on_host("itunes.apple.com", [](const TestRequest&) { return GetParam().answer; });
  on_host("api.deezer.com", [](const TestRequest&) { return json_answer(DEEZER_DATA.dump()); });
  auto hit = lookup_cover(*state, "Artist", "Song");
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (CoverHit{"https://cdn-images.dzcdn.net/images/cover/1000x1000.jpg",
                            "https://www.deezer.com/track/9"}));
  auto seen = requests_to("api.deezer.com");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(path_of(seen[0].target), "/search");
  EXPECT_EQ(param_of(seen[0].target, "q"), "Artist%20Song");
  EXPECT_EQ(param_of(seen[0].target, "limit"), "5");
}

// The first matching element has no artwork. The lookup does not go on to the second element with
// artwork, so this counts as a miss.
const json FIRST_MATCH_WITHOUT_ARTWORK = {
    {"results", json::array({{{"trackName", "Song"}},
                             {{"trackName", "Song"},
                              {"artworkUrl100", "https://is1-ssl.mzstatic.com/x/100x100.jpg"}}})}};

INSTANTIATE_TEST_SUITE_P(
    Answers, ItunesMissTest,
    ::testing::Values(ItunesMiss{"status404", {404, {}, "{}"}}, ItunesMiss{"status500", {500, {}, "oops"}},
                      ItunesMiss{"invalidJson", {200, {}, "{\"results\": ["}},
                      ItunesMiss{"resultsNotArray", {200, {}, R"({"results": {"trackName": "Song"}})"}},
                      ItunesMiss{"noMatchingTitle", {200, {}, R"({"results": [{"trackName": "Other"}]})"}},
                      ItunesMiss{"firstMatchWithoutArtwork", {200, {}, FIRST_MATCH_WITHOUT_ARTWORK.dump()}},
                      ItunesMiss{"notAnObject", {200, {}, "[1, 2]"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The 302 to "/moved" is followed, and only the second answer holds the results.
TEST_F(CatalogueLookupTest, FollowsARedirect) {
  on_host("itunes.apple.com", [](const TestRequest& r) {
    if (path_of(r.target) == "/search")
      return TestResponse{302, {{"Location", "https://itunes.apple.com/moved"}}, ""};
    return json_answer(ITUNES_RESULTS.dump());
  });
  auto hit = lookup_cover(*state, "Artist", "Song");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->artwork_url, "https://is1-ssl.mzstatic.com/image/600x600/abc/600x600bb.jpg");
}

// The first element titled "song (live)" has a null artwork_url, so the user's avatar is used
// instead, and its permalink becomes the track URL. SoundCloud's query is the raw text, neither
// trimmed nor stripped of its bracketed part, so the brackets are sent as %28 and %29.
TEST_F(CatalogueLookupTest, SoundcloudGetsTheRawTextAndRewritesImageSizes) {
  on_host("itunes.apple.com", [](const TestRequest&) { return json_answer(R"({"results": []})"); });
  on_host("api.deezer.com", [](const TestRequest&) { return json_answer(R"({"data": []})"); });
  json collection = {
      {"collection", json::array({
                         {{"title", "Nope"}, {"artwork_url", "https://i1.sndcdn.com/no-large.jpg"}},
                         {{"title", "song (live)"},
                          {"artwork_url", nullptr},
                          {"permalink_url", "https://soundcloud.com/a/song"},
                          {"user", {{"avatar_url", "https://i1.sndcdn.com/avatars-1-large.small.jpg"}}}},
                     })}};
  on_host("api-v2.soundcloud.com", [&](const TestRequest&) { return json_answer(collection.dump()); });

  auto hit = lookup_cover(*state, " Artist", "Song  (Live)", "abc123");
  ASSERT_TRUE(hit);
  // "-large." first, then "-small.", each in one pass.
  EXPECT_EQ(hit->artwork_url, "https://i1.sndcdn.com/avatars-1-t500x500.small.jpg");
  EXPECT_EQ(hit->track_url, "https://soundcloud.com/a/song");
  auto seen = requests_to("api-v2.soundcloud.com");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(path_of(seen[0].target), "/search/tracks");
  EXPECT_EQ(param_of(seen[0].target, "q"), "%20Artist%20Song%20%20%28Live%29");
  EXPECT_EQ(param_of(seen[0].target, "limit"), "5");
  EXPECT_EQ(param_of(seen[0].target, "client_id"), "abc123");
}

// With an empty artist, iTunes and Deezer get just "Song", with the bracketed part dropped, while
// SoundCloud gets "Song [Live]" as is. "-small." becomes "-t500x500.", and an element without
// permalink_url gives no track URL.
TEST_F(CatalogueLookupTest, EmptyArtistSearchesTheTitleAlone) {
  on_host("itunes.apple.com", [](const TestRequest&) { return json_answer(R"({"results": []})"); });
  on_host("api.deezer.com", [](const TestRequest&) { return json_answer(R"({"data": []})"); });
  on_host("api-v2.soundcloud.com", [](const TestRequest&) {
    return json_answer(
        R"({"collection": [{"title": "Song", "artwork_url": "https://i1.sndcdn.com/a-small.png"}]})");
  });
  auto hit = lookup_cover(*state, "", "Song [Live]", "abc123");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->artwork_url, "https://i1.sndcdn.com/a-t500x500.png");
  EXPECT_FALSE(hit->track_url);
  EXPECT_EQ(param_of(requests_to("itunes.apple.com").at(0).target, "term"), "Song");
  EXPECT_EQ(param_of(requests_to("api.deezer.com").at(0).target, "q"), "Song");
  EXPECT_EQ(param_of(requests_to("api-v2.soundcloud.com").at(0).target, "q"), "Song%20%5BLive%5D");
}

// The first matching element has a non-string avatar and no artwork. That makes a miss, even
// though a later element has artwork.
TEST_F(CatalogueLookupTest, SoundcloudWithoutAnyImageOrClientIdGivesNothing) {
  on_host("api-v2.soundcloud.com", [](const TestRequest&) {
    return json_answer(R"({"collection": [{"title": "Song", "user": {"avatar_url": 5}}, {"title": "Song",
                          "artwork_url": "https://i1.sndcdn.com/later-large.jpg"}]})");
  });
  EXPECT_FALSE(lookup_cover(*state, "Artist", "Song", "abc123"));
  EXPECT_EQ(requests_to("api-v2.soundcloud.com").size(), 1u);
  // Without a client id SoundCloud is not asked at all.
  EXPECT_FALSE(lookup_cover(*state, "Artist", "Other Song", ""));
  EXPECT_EQ(requests_to("api-v2.soundcloud.com").size(), 1u);
  EXPECT_EQ(requests_to("itunes.apple.com").size(), 2u);
}

// The hit and the miss are both cached under a key built from the lower-cased, normalised artist
// and title. The repeats drop "(Official Video)", "feat. Somebody" and extra spaces to reach those
// same keys.
TEST_F(CatalogueLookupTest, AnswersRepeatsFromTheCacheFoundOrNot) {
  on_host("itunes.apple.com", [](const TestRequest&) { return json_answer(ITUNES_RESULTS.dump()); });
  ASSERT_TRUE(lookup_cover(*state, "Artist", "Song"));
  EXPECT_FALSE(lookup_cover(*state, "Artist", "Missing"));
  const std::size_t requests = server->requests().size();
  const std::size_t lines = lookup_lines();
  EXPECT_EQ(lines, 2u);

  // Same key after lower-casing and normalising: no request, no log line.
  auto again = lookup_cover(*state, "ARTIST ", "song (Official Video)  feat. Somebody");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->artwork_url, "https://is1-ssl.mzstatic.com/image/600x600/abc/600x600bb.jpg");
  EXPECT_FALSE(lookup_cover(*state, "artist", "MISSING"));
  EXPECT_EQ(server->requests().size(), requests);
  EXPECT_EQ(lookup_lines(), lines);
}

// Ways for a search to fail that say nothing about the track.
enum class Outage { Status503, Status429, TimeOut, NoConnection };

class FailedSearchTest : public CatalogueLookupTest, public ::testing::WithParamInterface<Outage> {};

// iTunes fails with a 503, a 429, a delay past the 300 ms request limit, or a refused connection.
// One second before ARTWORK_RETRY_AFTER the failure is still answered without a request. At the
// retry time iTunes is asked again and finds the cover. The only wait recorded is the first
// sequence's 1000 ms spacing.
TEST_P(FailedSearchTest, IsAskedAgainAtTheFirstNeedAfterTheRetryTime) {
  std::atomic<bool> down{true};
  on_host("itunes.apple.com", [&](const TestRequest&) {
    if (down) {
      if (GetParam() == Outage::Status503) return TestResponse{503, {}, "busy"};
      if (GetParam() == Outage::Status429) return TestResponse{429, {}, "slow down"};
      if (GetParam() == Outage::TimeOut) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    return json_answer(ITUNES_RESULTS.dump());
  });
  on_host("api.deezer.com", [](const TestRequest&) { return json_answer(R"({"data": []})"); });

  // The client that reaches the server is kept so it can be restored once the outage ends.
  std::shared_ptr<HttpClient> working = state->web_client;
  HttpClient::Options options = local_client_options(server->port());
  options.request_limit = std::chrono::milliseconds(300);
  if (GetParam() == Outage::NoConnection) {
    // Port 9 of the loopback: nobody listens there.
    options.connect_to.insert(options.connect_to.begin(), "itunes.apple.com:443:127.0.0.1:9");
  }
  state->web_client = std::make_shared<HttpClient>(options);

  EXPECT_FALSE(lookup_cover(*state, "Artist", "Song"));
  down = false;
  state->web_client = working;
  // Within the retry time the failure holds: no request, no wait.
  const std::size_t failed_requests = server->requests().size();
  clock.advance(ARTWORK_RETRY_AFTER - std::chrono::seconds(1));
  EXPECT_FALSE(lookup_cover(*state, "Artist", "Song"));
  EXPECT_EQ(server->requests().size(), failed_requests);

  clock.advance(std::chrono::seconds(1));
  auto hit = lookup_cover(*state, "Artist", "Song");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->artwork_url, "https://is1-ssl.mzstatic.com/image/600x600/abc/600x600bb.jpg");
  using ms = std::chrono::milliseconds;
  EXPECT_EQ(clock.sleeps(), (std::vector<ms>{ms(1000)}));
  // Found now, and from then on answered from the cache.
  const std::size_t requests = server->requests().size();
  EXPECT_TRUE(lookup_cover(*state, "Artist", "Song"));
  EXPECT_EQ(server->requests().size(), requests);
}

// The names must follow the order of the Outage values, because the enum is used as an index.
std::string outage_name(const ::testing::TestParamInfo<Outage>& info) {
  const char* names[] = {"status503", "status429", "timeOut", "noConnection"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Outages, FailedSearchTest,
                         ::testing::Values(Outage::Status503, Outage::Status429, Outage::TimeOut,
                                           Outage::NoConnection),
                         outage_name);

// The first search sleeps 1000 ms and ends at start+1000. The second comes 300 ms later and waits
// 700 ms, until start+2000. The third comes 1500 ms after that, past the one-second gap, so it
// does not wait. With no client id, each of the three sequences asks iTunes and Deezer once.
TEST_F(CatalogueLookupTest, SpacesSearchSequencesOneSecondApart) {
  // AppState was built at the clock's current time: the first search waits
  // for the rest of that second.
  EXPECT_FALSE(lookup_cover(*state, "Artist", "First"));
  clock.advance(std::chrono::milliseconds(300));
  EXPECT_FALSE(lookup_cover(*state, "Artist", "Second"));
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_FALSE(lookup_cover(*state, "Artist", "Third"));
  EXPECT_FALSE(lookup_cover(*state, "Artist", "Third"));  // cached: no wait
  using ms = std::chrono::milliseconds;
  EXPECT_EQ(clock.sleeps(), (std::vector<ms>{ms(1000), ms(700)}));
  // Each sequence sent both searches back to back after its one wait.
  EXPECT_EQ(requests_to("itunes.apple.com").size(), 3u);
  EXPECT_EQ(requests_to("api.deezer.com").size(), 3u);
}

}  // namespace
}  // namespace tolvin::testing
