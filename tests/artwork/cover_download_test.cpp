/*
 * Tests fetch_cover_data_url against the fixture's local server: which addresses it refuses before
 * sending anything, how the Content-Type header becomes the media type of the data URL, the
 * MAX_COVER_BYTES cap on what it reads, and which failures it marks as lasting. Each test
 * registers a per-host handler with on_host, then checks the returned CoverDownload or the
 * server's request log.
 */
#include "artwork/cover_download.h"

#include <gtest/gtest.h>

#include "artwork/artwork_types.h"
#include "artwork/base64.h"
#include "artwork_fixture.h"

namespace tolvin::testing {
namespace {

class CoverDownloadTest : public ArtworkNetTest {};

TEST_F(CoverDownloadTest, RefusedAddressesSendNothing) {
  // Plain http, a host outside the accepted set and an address carrying user information are each
  // refused, and the empty request log afterwards shows that each refusal happens before any
  // request goes out.
  for (const char* url : {"http://is1-ssl.mzstatic.com/a.jpg", "https://example.org/a.jpg",
                          "https://user@is1-ssl.mzstatic.com/a.jpg"})
    EXPECT_FALSE(fetch_cover_data_url(*client, url).data_url) << url;
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(CoverDownloadTest, MediaTypeIsTheBareContentType) {
  struct Case {
    std::optional<std::string> content_type;
    std::string expected_type;
  };
  const std::vector<Case> cases = {
      {"image/jpeg", "image/jpeg"},
      {"  image/png ; charset=binary", "image/png"},
      {"application/octet-stream;x=1;y=2", "application/octet-stream"},
      {std::nullopt, "text/plain"},
  };
  for (const auto& c : cases) {
    // The handler reads the current case by reference, so it is registered again each round, and
    // routes is cleared under routes_lock at the end so that each round has only its own handler.
    on_host("is1-ssl.mzstatic.com", [&](const TestRequest&) {
      TestResponse r{200, {}, "\x01\x02\x03"};
      if (c.content_type) r.headers.emplace_back("Content-Type", *c.content_type);
      return r;
    });
    // Parameters and surrounding white space are dropped from the header value, and a missing
    // header gives text/plain.
    EXPECT_EQ(fetch_cover_data_url(*client, "https://is1-ssl.mzstatic.com/image/a.jpg").data_url,
              "data:" + c.expected_type + ";base64,AQID");
    std::lock_guard g(routes_lock);
    routes.clear();
  }
}

TEST_F(CoverDownloadTest, ReadsAtMostTwoMebibytes) {
  std::string image;
  // One byte more than the cap, filled with a varying pattern so that cutting at the wrong place
  // would change the encoding.
  for (std::size_t i = 0; i < MAX_COVER_BYTES + 1; ++i) image += static_cast<char>(i * 7 % 251);
  on_host("i1.sndcdn.com", [&](const TestRequest& r) {
    std::size_t size = r.target == "/exact.jpg" ? MAX_COVER_BYTES : MAX_COVER_BYTES + 1;
    return TestResponse{200, {{"Content-Type", "image/jpeg"}}, image.substr(0, size)};
  });
  const std::string expected = "data:image/jpeg;base64," + base64_encode(image.substr(0, MAX_COVER_BYTES));
  EXPECT_EQ(fetch_cover_data_url(*client, "https://i1.sndcdn.com/exact.jpg").data_url, expected);
  // A body one byte over the limit is cut to its first MAX_COVER_BYTES bytes rather than refused,
  // so both addresses give the same URL.
  EXPECT_EQ(fetch_cover_data_url(*client, "https://i1.sndcdn.com/longer.jpg").data_url, expected);
}

TEST_F(CoverDownloadTest, ErrorStatusesAndEmptyBodiesGiveNothing) {
  on_host("cdn-images.dzcdn.net", [](const TestRequest& r) {
    if (r.target == "/404") return TestResponse{404, {{"Content-Type", "image/jpeg"}}, "missing"};
    if (r.target == "/500") return TestResponse{500, {{"Content-Type", "image/jpeg"}}, "broken"};
    return TestResponse{200, {{"Content-Type", "image/jpeg"}}, ""};
  });
  // Only the server's passing trouble is not an outcome to keep.
  const std::pair<const char*, bool> cases[] = {{"/404", true}, {"/500", false}, {"/empty", true}};
  for (const auto& [path, lasting] : cases) {
    CoverDownload download =
        fetch_cover_data_url(*client, std::string("https://cdn-images.dzcdn.net") + path);
    EXPECT_FALSE(download.data_url) << path;
    EXPECT_EQ(download.lasting, lasting) << path;
  }
  // One request per path: none of these outcomes makes the function ask again.
  EXPECT_EQ(server->requests().size(), 3u);
}

}  // namespace
}  // namespace tolvin::testing
