/*
 * Checks three things: how thumbnail keys are built, how the bounded cache of cover data URLs
 * fills and empties, and how a thumbnail is read into a data URL. FakeProperties hands out a
 * Thumbnail whose open_read counts each open in `opens` and returns a fresh copy of the
 * properties' FakeStream. Each case therefore sets the stream's type, size and bytes before the
 * read. read_thumbnail_data_url is judged both by what it returns and by what it leaves in the
 * cache. local_artwork_url is judged by how often it opens the thumbnail.
 */
#include <gtest/gtest.h>

#include "adapters/windows_smtc/thumbnail_cache.h"
#include "artwork/base64.h"

namespace tolvin::adapters::windows_smtc {
namespace {

// The parts are joined with "|" and no escaping, so a missing title or artist becomes an empty
// part ("unknown||"). A "|" inside a part can also make two different tracks collide, as the third
// check shows.
TEST(ThumbnailKey, JoinsWithoutEscaping) {
  EXPECT_EQ(thumbnail_key("id", "t", "a"), "id|t|a");
  EXPECT_EQ(thumbnail_key("unknown", std::nullopt, std::nullopt), "unknown||");
  EXPECT_EQ(thumbnail_key("s", std::string("a|b"), std::string("c")), thumbnail_key("s", std::string("a"), std::string("b|c")));
}

// Once 16 entries are held, storing any key clears the cache first, even a key it already holds,
// so the size drops to 1. The 15 "n" keys then sit beside the kept "k3" to reach 16 again, and
// "new" clears them all, "n0" included.
TEST(ThumbnailCache, SeventeenthKeyEmptiesTheCache) {
  ThumbnailCache cache;
  for (int i = 0; i < 16; ++i) cache.store("k" + std::to_string(i), "u" + std::to_string(i));
  EXPECT_EQ(cache.size(), 16u);
  cache.store("k3", "replaced");  // 16 entries already: emptied even for a known key
  EXPECT_EQ(cache.size(), 1u);
  for (int i = 0; i < 15; ++i) cache.store("n" + std::to_string(i), "v");
  EXPECT_EQ(cache.size(), 16u);
  cache.store("new", "url");
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.lookup("new"), "url");
  EXPECT_FALSE(cache.lookup("n0"));
}

// The URL's length is MAX_THUMBNAIL_BYTES base64-encoded, rounded up to whole groups of four, plus
// the prefix. After each of eight stores, the newest cover must be found and count times size must
// stay within DATA_URL_CACHE_BYTES.
TEST(ThumbnailCache, HoldsAtMostItsBytesOfCovers) {
  ThumbnailCache cache;
  // The largest thumbnail that is read, as its data URL.
  const std::string url = "data:image/png;base64," + std::string((MAX_THUMBNAIL_BYTES + 2) / 3 * 4, 'A');
  for (int i = 0; i < 8; ++i) {
    std::string key = thumbnail_key("player", "track " + std::to_string(i), std::string("artist"));
    cache.store(key, url);
    EXPECT_EQ(cache.lookup(key), url);
    EXPECT_LE(cache.size() * url.size(), DATA_URL_CACHE_BYTES) << i;
  }
}

// A thumbnail whose every answer the test sets.
struct FakeStream : platform::ThumbnailStream {
  Result<std::string> type = Result<std::string>::ok("image/png");
  Result<std::uint64_t> reported_size = Result<std::uint64_t>::ok(3);
  std::string bytes = "abc";
  Result<std::string> content_type() override { return type; }
  Result<std::uint64_t> size() override { return reported_size; }
  // A request for more bytes than the fake holds fails. The "short read" case relies on this: it
  // reports size 4 but holds "abc".
  Result<std::vector<std::uint8_t>> read_bytes(std::uint64_t count) override {
    if (count > bytes.size()) return Result<std::vector<std::uint8_t>>::err("short");
    return Result<std::vector<std::uint8_t>>::ok(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(count)));
  }
};

struct FakeProperties : platform::MediaProperties {
  FakeStream stream;
  int opens = 0;
  Result<std::string> title() override { return Result<std::string>::ok(""); }
  Result<std::string> artist() override { return Result<std::string>::ok(""); }
  Result<std::string> album_title() override { return Result<std::string>::ok(""); }
  Result<std::unique_ptr<platform::Thumbnail>> thumbnail() override {
    struct T : platform::Thumbnail {
      FakeProperties* p;
      explicit T(FakeProperties* owner) : p(owner) {}
      // Every open is counted, so the cache test can prove a cached cover skips the read.
      Result<std::unique_ptr<platform::ThumbnailStream>> open_read() override {
        ++p->opens;
        return Result<std::unique_ptr<platform::ThumbnailStream>>::ok(std::make_unique<FakeStream>(p->stream));
      }
    };
    return Result<std::unique_ptr<platform::Thumbnail>>::ok(std::make_unique<T>(this));
  }
};

// A blank or unreadable content type falls back to image/jpeg, while a type with a leading space
// is used as given. Size 0, an unreadable size, a size above MAX_THUMBNAIL_BYTES, or a size larger
// than the bytes held all give nothing. For example, "abc" encodes to "YWJj".
TEST(ReadThumbnail, ContentTypeSizeAndShortReads) {
  struct Case {
    const char* name;
    Result<std::string> type;
    Result<std::uint64_t> size;
    std::string bytes;
    std::optional<std::string> expected;
  } cases[] = {
      {"as reported", Result<std::string>::ok("image/png"), Result<std::uint64_t>::ok(3), "abc",
       "data:image/png;base64,YWJj"},
      {"blank type", Result<std::string>::ok(" \t"), Result<std::uint64_t>::ok(3), "abc", "data:image/jpeg;base64,YWJj"},
      {"unreadable type", Result<std::string>::err("x"), Result<std::uint64_t>::ok(3), "abc",
       "data:image/jpeg;base64,YWJj"},
      {"type kept untrimmed", Result<std::string>::ok(" image/gif"), Result<std::uint64_t>::ok(1), "a",
       "data: image/gif;base64,YQ=="},
      {"size 0", Result<std::string>::ok("image/png"), Result<std::uint64_t>::ok(0), "", std::nullopt},
      {"unreadable size", Result<std::string>::ok("image/png"), Result<std::uint64_t>::err("x"), "abc", std::nullopt},
      {"above the limit", Result<std::string>::ok("image/png"), Result<std::uint64_t>::ok(MAX_THUMBNAIL_BYTES + 1), "abc",
       std::nullopt},
      {"short read", Result<std::string>::ok("image/png"), Result<std::uint64_t>::ok(4), "abc", std::nullopt},
  };
  for (auto& c : cases) {
    FakeProperties props;
    props.stream.type = c.type;
    props.stream.reported_size = c.size;
    props.stream.bytes = c.bytes;
    ThumbnailCache cache;
    EXPECT_EQ(read_thumbnail_data_url(props, "key", cache), c.expected) << c.name;
    // The cache ends up holding exactly what was returned: the URL after a success, and no entry
    // after any failure.
    EXPECT_EQ(cache.lookup("key"), c.expected) << c.name << ": only a cover is stored";
  }
}

// The same player, title and artist form the same key, so the second call is answered from the
// cache and `opens` stays 1. Title "t2" makes a new key, so the thumbnail is opened again and the
// changed bytes "xyz" are read.
TEST(ReadThumbnail, CachedCoverIsNotReadAgain) {
  FakeProperties props;
  auto first = local_artwork_url(props, "fake-cache-test", std::string("t"), std::nullopt);
  auto second = local_artwork_url(props, "fake-cache-test", std::string("t"), std::nullopt);
  EXPECT_EQ(first, "data:image/png;base64,YWJj");
  EXPECT_EQ(second, first);
  EXPECT_EQ(props.opens, 1);
  props.stream.bytes = "xyz";
  EXPECT_EQ(local_artwork_url(props, "fake-cache-test", std::string("t2"), std::nullopt), "data:image/png;base64,eHl6");
  EXPECT_EQ(props.opens, 2);
}

}  // namespace
}  // namespace tolvin::adapters::windows_smtc
