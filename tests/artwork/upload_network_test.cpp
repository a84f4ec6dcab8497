/*
 * Tests upload_cover against the fake network of ArtworkNetTest. Each test routes the three upload
 * hosts to fixed answers and calls upload_cover with an image built from a string. It then checks
 * the returned address, the requests the fake server recorded, the debug log line and the sleeps
 * the fake clock recorded. A parameterized suite covers which answers count as an address and the
 * order the hosts are asked in. Further tests check the multipart bodies, reuse of an image's
 * address, the sixty-second wait before retrying a failed image, and the three-second spacing
 * between upload sequences.
 */
#include <gtest/gtest.h>

#include "artwork/cover_upload.h"
#include "artwork_fixture.h"

namespace tolvin::testing {
namespace {

using ms = std::chrono::milliseconds;

// Copies the string's bytes into the image with PNG as the default type, so a test can send the
// same bytes under another type.
CoverImage image_of(std::string bytes, std::string type = "image/png") {
  return CoverImage{std::move(type), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

class UploadTest : public ArtworkNetTest {
 protected:
  // Each host answers with its entry; nothing there means status 500.
  void answers(std::optional<std::string> catbox, std::optional<std::string> uguu,
               std::optional<std::string> litterbox) {
    // Each handler captures its body by value, so it keeps answering after the caller's optionals
    // are gone: 200 with the body, or 500 with an empty body.
    auto route = [](std::optional<std::string> body) {
      return [body](const TestRequest&) {
        return body ? TestResponse{200, {}, *body} : TestResponse{500, {}, ""};
      };
    };
    on_host("catbox.moe", route(catbox));
    on_host("uguu.se", route(uguu));
    on_host("litterbox.catbox.moe", route(litterbox));
  }
  // Joins host and target in the order the server recorded them; for example "uguu.se" with
  // "/upload?output=json" gives the second entry of the order that TriesTheHostsInOrder expects.
  std::vector<std::string> hosts_asked() {
    std::vector<std::string> out;
    for (const auto& r : server->requests()) out.push_back(r.host + r.target);
    return out;
  }
};

// One case per fallback path: name becomes the test's suffix, each host's answer follows the rule
// of answers(), expected is the address upload_cover must return, and hosts_asked is how many
// hosts of the fixed order get a request.
struct FallbackCase {
  const char* name;
  std::optional<std::string> catbox, uguu, litterbox;
  std::optional<std::string> expected;
  std::size_t hosts_asked;
};

class UploadFallbackTest : public UploadTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(UploadFallbackTest, TriesTheHostsInOrder) {
  const auto& c = GetParam();
  answers(c.catbox, c.uguu, c.litterbox);
  EXPECT_EQ(upload_cover(*state, image_of("PNGDATA")), c.expected);
  const std::vector<std::string> order = {"catbox.moe/user/api.php", "uguu.se/upload?output=json",
                                          "litterbox.catbox.moe/resources/internals/api.php"};
  // The first hosts_asked entries of the order: for example 2 means catbox and uguu were asked and
  // litterbox never was.
  EXPECT_EQ(hosts_asked(), std::vector<std::string>(order.begin(), order.begin() + c.hosts_asked));
  // With no expected address the comparison uses the bare prefix, and the test then requires that
  // no line matches it, so a failed upload logs no "cover uploaded" line.
  bool logged = false;
  for (const auto& line : log.lines())
    logged |= line == "DEBUG tolvin_player_lib::artwork: cover uploaded: " + c.expected.value_or("");
  EXPECT_EQ(logged, c.expected.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UploadFallbackTest,
    ::testing::Values(
        FallbackCase{"firstHost", " https://files.catbox.moe/a.png\n", "{}", "x",
                     "https://files.catbox.moe/a.png", 1},
        FallbackCase{"bareScheme", "https://", "{}", "x", "https://", 1},  // 8 bytes suffice
        FallbackCase{"errorTextThenJson", "Error: no file",
                     R"({"files":[{"url":" http://h.uguu.se/b.png"}]})", "x", " http://h.uguu.se/b.png", 2},
        FallbackCase{"jsonWithoutFilesThenThird", "https:/", R"({"success":true})",
                     "\thttps://litter.catbox.moe/c.png ", "https://litter.catbox.moe/c.png", 3},
        FallbackCase{"failedRequests", std::nullopt, R"({"files":[]})", std::nullopt, std::nullopt, 3},
        FallbackCase{"urlNotAString", "http://plain.example/x", R"({"files":[{"url":5}]})", "ftp://x",
                     std::nullopt, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// With every host failing, each of the three hosts gets exactly one request, so each body can be
// compared with its own expected body. Catbox gets reqtype, uguu gets no extra field and
// "files[]", and litterbox gets reqtype plus a 72h time. All share one fixed boundary, and an
// image/jpeg image is sent under the file name "cover.jpeg".
TEST_F(UploadTest, SendsEachHostItsFieldsAsMultipart) {
  answers(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(upload_cover(*state, image_of("JPEGBYTES", "image/jpeg")));
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 3u);
  const std::string type = "multipart/form-data; boundary=----TolvinPlayerBoundary7d3f9a2b1c";
  const std::vector<std::pair<std::vector<std::pair<std::string_view, std::string_view>>, std::string_view>>
      fields = {{{{"reqtype", "fileupload"}}, "fileToUpload"},
                {{}, "files[]"},
                {{{"reqtype", "fileupload"}, {"time", "72h"}}, "fileToUpload"}};
  const std::string bytes = "JPEGBYTES";
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].header("content-type"), type);
    auto expected =
        build_multipart_body(fields[i].first, fields[i].second, "cover.jpeg", "image/jpeg",
                             std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(seen[i].body, expected.body) << i;
  }
}

// The second call sends the same bytes under another type and still gets the cached address, with
// no new request and no new sleep.
TEST_F(UploadTest, UploadsAnImageOnceAndReusesTheAddress) {
  answers("https://files.catbox.moe/once.png", std::nullopt, std::nullopt);
  EXPECT_EQ(upload_cover(*state, image_of("SAME")), "https://files.catbox.moe/once.png");
  const auto sleeps = clock.sleeps();
  EXPECT_EQ(upload_cover(*state, image_of("SAME", "image/jpeg")), "https://files.catbox.moe/once.png");
  EXPECT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(clock.sleeps(), sleeps);  // the cached address costs no wait
}

// Three requests for one failed image; at 59999 ms a new call sends nothing; at exactly 60000 ms
// it asks again. Catbox fails and uguu answers, so the total grows by two to 5 and litterbox is
// not asked.
TEST_F(UploadTest, RetriesAFailedImageOnlyAfterSixtySeconds) {
  answers(std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(upload_cover(*state, image_of("FAILS")));
  EXPECT_EQ(server->requests().size(), 3u);
  clock.advance(ms(59999));
  EXPECT_FALSE(upload_cover(*state, image_of("FAILS")));
  EXPECT_EQ(server->requests().size(), 3u);
  clock.advance(ms(1));
  {
    // The routes are replaced under routes_lock, the lock the fixture pairs with routes, before
    // the new answers are set.
    std::lock_guard g(routes_lock);
    routes.clear();
  }
  answers(std::nullopt, "{\"files\":[{\"url\":\"https://h.uguu.se/late.png\"}]}", std::nullopt);
  EXPECT_EQ(upload_cover(*state, image_of("FAILS")), "https://h.uguu.se/late.png");
  EXPECT_EQ(server->requests().size(), 5u);
}

// Building AppState counts as the last sequence, so "ONE" waits the full 3000 ms. "TWO", 1000 ms
// later, waits the remaining 2000 ms. "THREE" comes 5000 ms later and waits nothing, which leaves
// two sleeps.
TEST_F(UploadTest, SpacesUploadSequencesThreeSecondsApart) {
  answers(std::nullopt, std::nullopt, "https://litter.catbox.moe/x.png");
  upload_cover(*state, image_of("ONE"));  // right after AppState was built
  clock.advance(ms(1000));
  upload_cover(*state, image_of("TWO"));
  clock.advance(ms(5000));
  upload_cover(*state, image_of("THREE"));
  EXPECT_EQ(clock.sleeps(), (std::vector<ms>{ms(3000), ms(2000)}));
}

}  // namespace
}  // namespace tolvin::testing
