/*
 * Checks the page files embedded in the binary: every listed path resolves and near misses do not.
 * The page has no inline scripts, and there is one CSP hash per script file. When the build
 * defines TOLVIN_PAGE_DIR, the embedded set is compared file for file with the web build output.
 * It also round-trips Brotli streams through brotli_decompress and checks the configuration and
 * icon blobs.
 */
#include "platform/desktop/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

namespace tolvin::platform {
namespace {

std::string compress(const std::string& raw) {
  // The buffer starts at the encoder's worst-case size and is cut down to the length actually
  // written.
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  std::string out(size, '\0');
  // Quality 5 with the default window; any valid stream will do, since only decompression is under
  // test.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, EveryListedPathIsFoundAndNothingElse) {
  auto paths = asset_paths();
  ASSERT_FALSE(paths.empty());
  for (auto path : paths) {
    ASSERT_EQ(path.front(), '/') << path;
    EXPECT_TRUE(get_asset(path).has_value()) << path;
  }
  // Lookup is exact: a missing leading slash, a trailing slash, a different case or another
  // extension is not found.
  for (std::string_view absent : {"", "/", "index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/nope.js"})
    EXPECT_FALSE(get_asset(absent).has_value()) << absent;
}

TEST(EmbeddedAssets, PageDocumentIsThereWithoutInlineScripts) {
  auto page = get_asset("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("<html"), std::string::npos);
  // A path that is not an embedded document also yields no hashes.
  EXPECT_TRUE(inline_script_hashes("/index.html").empty());
  EXPECT_TRUE(inline_script_hashes("/not-a-document.html").empty());
}

TEST(EmbeddedAssets, OneScriptHashPerScriptFile) {
  std::size_t scripts = 0;
  for (auto path : asset_paths()) scripts += path.ends_with(".js");
  auto hashes = script_hashes();
  EXPECT_EQ(hashes.size(), scripts);
  for (auto h : hashes) {
    // 53 characters: the 8 of 'sha256-, then the 44-character base64 of a 32-byte digest ending in
    // =, then the closing quote.
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
  }
}

#ifdef TOLVIN_PAGE_DIR
std::map<std::string, std::string> built_page_files() {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  // Keys are "/" plus the path relative to the build folder with forward slashes, the same form
  // asset_paths uses.
  for (const auto& entry : fs::recursive_directory_iterator(TOLVIN_PAGE_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files["/" + fs::relative(entry.path(), TOLVIN_PAGE_DIR).generic_string()] = bytes.str();
  }
  return files;
}

// The set is the web build's output as it is now: not a stand-in page, not
// an older build.
TEST(EmbeddedAssets, SetIsTheBuiltPageFileForFile) {
  auto built = built_page_files();
  ASSERT_TRUE(built.count("/index.html")) << TOLVIN_PAGE_DIR;
  std::map<std::string, std::string> embedded;
  // A missing asset is stored as <absent>, so the byte comparison below fails instead of value()
  // throwing.
  for (auto path : asset_paths()) embedded[std::string(path)] = get_asset(path).value_or("<absent>");
  // Equal sizes, together with every built path being found, mean the embedded set holds no extra
  // file.
  EXPECT_EQ(embedded.size(), built.size());
  for (const auto& [path, bytes] : built) {
    auto it = embedded.find(path);
    ASSERT_NE(it, embedded.end()) << path << " of the built page is not embedded";
    EXPECT_TRUE(it->second == bytes) << path << " differs from the built file";
  }

  const std::string& page = built["/index.html"];
  std::smatch script;
  // The page must load its entry module from /assets/index-<name>.js, and that script must itself
  // be embedded.
  ASSERT_TRUE(std::regex_search(page, script, std::regex(R"re(<script type="module"[^>]* src="(/assets/index-[\w-]+\.js)")re")))
      << page;
  EXPECT_TRUE(get_asset(script[1].str()).has_value()) << script[1];
  EXPECT_NE(page.find("<div id=\"root\"></div>"), std::string::npos) << page;
}
#endif

TEST(BrotliStreams, DecompressAcrossManyStepsAndRefuseDamagedStreams) {
  // Seed 7 makes the 50,000 characters, drawn from seven letters, the same on every run.
  std::mt19937 rng(7);
  std::string raw;
  for (int i = 0; i < 50'000; ++i) raw += static_cast<char>('a' + rng() % 7);
  std::string stream = compress(raw);
  EXPECT_EQ(brotli_decompress(stream), raw);
  EXPECT_EQ(brotli_decompress(compress("")), "");
  // A stream cut in half, a stream with bytes after its end, and text that is not Brotli all give
  // no value.
  EXPECT_FALSE(brotli_decompress(stream.substr(0, stream.size() / 2)).has_value());
  EXPECT_FALSE(brotli_decompress(stream + "trailing").has_value());
  EXPECT_FALSE(brotli_decompress("not brotli at all").has_value());
}

TEST(EmbeddedBlobs, ConfigurationAndIconAreEmbedded) {
  EXPECT_TRUE(embedded_blob("config/tolvin.json").has_value());
  EXPECT_TRUE(embedded_blob("config/capabilities/main.json").has_value());
  auto icon = embedded_blob("icons/window.png");
  ASSERT_TRUE(icon.has_value());
  // A PNG file begins with the byte 0x89 followed by the letters PNG.
  EXPECT_TRUE(icon->starts_with("\x89PNG"));
  EXPECT_FALSE(embedded_blob("config/other.json").has_value());
}

}  // namespace
}  // namespace tolvin::platform
