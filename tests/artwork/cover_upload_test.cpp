/*
 * Tests the helpers behind cover uploads and caching: decoding image data URLs with their size
 * cap, the SipHash forms used to key covers, the multipart body built for an upload, and
 * BoundedCache's rule of emptying itself rather than evicting single entries. The last test fills
 * the application state's artwork cache with the largest data URLs a download can keep and checks
 * that it stays under DATA_URL_CACHE_BYTES. None of these tests use the network.
 */
#include "artwork/cover_upload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "artwork/base64.h"
#include "artwork/siphash.h"
#include "common/bounded_cache.h"
#include "discord/client/discord_client.h"
#include "state/app_state.h"

namespace tolvin {
namespace {

TEST(DecodeImageDataUrl, FollowsTheDataUrlRules) {
  struct Case {
    std::string url;
    std::optional<std::string> type;  // nothing: not decoded
    std::vector<std::uint8_t> bytes;
  };
  // Only the exact lower-case data: prefix with an image/ type and a ;base64 marker decodes;
  // parameters before the marker are allowed and dropped, padding is optional, a CR or LF ends the
  // payload, and an empty or malformed payload rejects the whole URL.
  const std::vector<Case> cases = {
      {"data:image/png;base64,AAEC", "image/png", {0, 1, 2}},
      {"data:image/png;charset=utf-8;base64,AAEC", "image/png", {0, 1, 2}},
      {"data:image/;base64,AAEC", "image/", {0, 1, 2}},
      {"data:image/jpeg;base64,AQ==", "image/jpeg", {1}},
      {"data:image/jpeg;base64,AQ", "image/jpeg", {1}},
      {"data:image/png;base64,AAEC\nAAAA", "image/png", {0, 1, 2}},  // stops at the line break
      {"data:image/png;base64,AAEC\rAAAA", "image/png", {0, 1, 2}},
      {"data:image/png;base64,AA EC", std::nullopt, {}},  // a byte outside the alphabet
      {"data:image/png;base64,AA-C", std::nullopt, {}},
      {"data:image/png;base64,A", std::nullopt, {}},  // six bits make no byte
      {"data:image/png;base64,=AAA", std::nullopt, {}},
      {"data:image/png;base64,", std::nullopt, {}},
      {"data:image/png,AAEC", std::nullopt, {}},
      {"data:text/plain;base64,AAEC", std::nullopt, {}},
      {"data:image;base64,AAEC", std::nullopt, {}},
      {"DATA:image/png;base64,AAEC", std::nullopt, {}},
      {"data:", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto image = decode_image_data_url(c.url);
    // An ASSERT here ends the test on a wrong decode decision, before the value checks would read
    // an empty optional.
    ASSERT_EQ(image.has_value(), c.type.has_value()) << c.url;
    if (!image) continue;
    EXPECT_EQ(image->mime_type, *c.type) << c.url;
    EXPECT_EQ(image->bytes, c.bytes) << c.url;
  }
}

TEST(DecodeImageDataUrl, AcceptsAtMostTwoMebibytes) {
  // Exactly MAX_COVER_BYTES decoded bytes pass and one more fails, so the cap applies to the
  // decoded size, not to the length of the text.
  std::string exact(MAX_COVER_BYTES, '\x5a');
  auto image = decode_image_data_url("data:image/png;base64," + base64_encode(exact));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bytes.size(), MAX_COVER_BYTES);
  EXPECT_FALSE(decode_image_data_url("data:image/png;base64," + base64_encode(exact + "z")));
}

TEST(SipHash, MatchesTheReferenceVectorInItsTwoFourForm) {
  // The reference vector: key 00..0f, message 00..0e.
  std::uint64_t k0 = 0, k1 = 0;
  // Byte i of k0 holds i and byte i of k1 holds i + 8, each half read little-endian; for i = 1 the
  // shift is 8, which puts 1 in the second byte.
  for (int i = 0; i < 8; ++i) {
    k0 |= static_cast<std::uint64_t>(i) << (8 * i);
    k1 |= static_cast<std::uint64_t>(i + 8) << (8 * i);
  }
  std::vector<std::uint8_t> message;
  for (std::uint8_t i = 0; i < 15; ++i) message.push_back(i);
  SipHasher<2, 4> hasher(k0, k1);
  // Writing five bytes and then ten checks that split input hashes as one write would; the 15
  // bytes make one full 8-byte block plus a partial one of 7.
  hasher.write(std::span(message).first(5));  // fed in pieces
  hasher.write(std::span(message).subspan(5));
  EXPECT_EQ(hasher.finish(), 0xa129ca6149be45e5ULL);
}

TEST(CoverHash, IsSipHashOneThreeOverLengthAndBytes) {
  // Values of an independent SipHash-1-3 (keys 0) over the u64 length and the bytes.
  std::vector<std::uint8_t> three = {0, 1, 2};
  // Three runs of 0 to 255 give 768 bytes, many full 8-byte blocks.
  std::vector<std::uint8_t> long_input;
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 256; ++i) long_input.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(cover_hash({}), 0xbd60acb658c79e45ULL);
  EXPECT_EQ(cover_hash(three), 0x9fbf63e6c5e5f79dULL);
  EXPECT_EQ(cover_hash(long_input), 0xfbf3cb08b6532f64ULL);
}

TEST(BuildMultipartBody, WritesTheFieldsTheFileAndTheClosingBoundary) {
  const std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x00};
  auto multipart = build_multipart_body({{"reqtype", "fileupload"}, {"time", "72h"}}, "fileToUpload",
                                        "cover.png", "image/png", bytes);
  // The boundary is fixed, so bodies are predictable byte for byte; each boundary line adds two
  // dashes in front of this value, and the closing one adds two more after it.
  EXPECT_EQ(multipart.boundary, "----TolvinPlayerBoundary7d3f9a2b1c");
  // Each text field is a part with only a Content-Disposition header; the file part adds a
  // filename and a Content-Type, and its raw bytes, CR LF and the zero byte included, are written
  // unescaped and followed by CR LF before the closing boundary.
  const std::string expected =
      "------TolvinPlayerBoundary7d3f9a2b1c\r\n"
      "Content-Disposition: form-data; name=\"reqtype\"\r\n"
      "\r\n"
      "fileupload\r\n"
      "------TolvinPlayerBoundary7d3f9a2b1c\r\n"
      "Content-Disposition: form-data; name=\"time\"\r\n"
      "\r\n"
      "72h\r\n"
      "------TolvinPlayerBoundary7d3f9a2b1c\r\n"
      "Content-Disposition: form-data; name=\"fileToUpload\"; filename=\"cover.png\"\r\n"
      "Content-Type: image/png\r\n"
      "\r\n"
      "\x89PNG\r\n" +
      std::string(1, '\0') +
      "\r\n"
      "------TolvinPlayerBoundary7d3f9a2b1c--\r\n";
  EXPECT_EQ(multipart.body, expected);

  // With no fields and no bytes, the file part and the closing boundary are still written, and the
  // names and type pass through unchanged.
  auto no_fields = build_multipart_body({}, "files[]", "cover.", "image/", {});
  EXPECT_EQ(no_fields.body,
            "------TolvinPlayerBoundary7d3f9a2b1c\r\n"
            "Content-Disposition: form-data; name=\"files[]\"; filename=\"cover.\"\r\n"
            "Content-Type: image/\r\n"
            "\r\n"
            "\r\n"
            "------TolvinPlayerBoundary7d3f9a2b1c--\r\n");
}

TEST(BoundedCache, EmptiesItselfWhenAnInsertFindsItFull) {
  // The default-built cache holds 256 entries, and the 257th insert finds it full.
  BoundedCache<int, std::string> cache;
  for (int i = 0; i < 256; ++i) cache.insert(i, "v");
  EXPECT_EQ(cache.size(), 256u);
  cache.insert(7, "replaced");  // even a known key: the map is full
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.get(7), "replaced");
  // All the older entries are gone, not just one: a full cache is cleared as a whole.
  EXPECT_FALSE(cache.get(8));
}

TEST(BoundedCache, EmptiesItselfWhenAnInsertWouldPassItsBytes) {
  // Keys and values count; 100 bytes at most.
  BoundedCache<std::string, std::optional<std::string>> cache(256, 100);
  cache.insert("a", std::string(39, 'x'));
  cache.insert("b", std::string(39, 'y'));
  cache.insert("c", std::nullopt);  // a remembered failure weighs its key
  EXPECT_EQ(cache.size(), 3u);
  // One plus 39 for a, 1 plus 39 for b, and 1 for c's key add up to 81.
  EXPECT_EQ(cache.bytes(), 81u);
  cache.insert("b", std::string(58, 'z'));  // a replacement gives back the old bytes: 100 fit
  EXPECT_EQ(cache.size(), 3u);
  // After the replacement, 40 + 1 + 58 + 1 = 100, exactly the bound, which is still allowed.
  EXPECT_EQ(cache.bytes(), 100u);
  cache.insert("d", std::string());  // one more byte: emptied first
  // Only d remains, weighing one byte for its key, since an empty value adds nothing.
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.bytes(), 1u);
  EXPECT_FALSE(cache.get("a"));
  cache.insert("d", std::string(100, 'w'));  // larger than the whole bound: not kept
  // An entry of 1 + 100 bytes exceeds the bound even in an empty cache, so it is not stored, and
  // the earlier d is gone as well.
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST(BoundedCache, CoverCacheOfTheStateHoldsAtMostItsBytes) {
  AppState state(Settings{}, std::make_shared<DiscordClient>(""));
  // The largest cover a download keeps, as its data URL.
  const std::string url = "data:image/jpeg;base64," + std::string((MAX_COVER_BYTES + 2) / 3 * 4, 'A');
  for (int i = 0; i < 24; ++i) {
    std::string address = "https://is1-ssl.mzstatic.com/" + std::to_string(i) + ".jpg";
    state.local_artwork_cache.insert(address, url);
    EXPECT_TRUE(state.local_artwork_cache.get(address));
    // Each new entry can be read right after its insert, and the total stays within the byte
    // bound, so the cache clears itself before it would overflow.
    EXPECT_LE(state.local_artwork_cache.size() * url.size(), DATA_URL_CACHE_BYTES) << i;
  }
}

}  // namespace
}  // namespace tolvin
