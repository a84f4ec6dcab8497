// Build-time generator of the embedded asset table.
//
//   embed_assets --dist DIR --out FILE.cpp [--blob NAME=PATH]...
//       Compresses every file below DIR with brotli, computes the script
//       hashes, places the paths in a collision-free slot table and writes
//       the C++ source of the table. Blobs (configuration texts, icons) are
//       embedded as they are. Fails when DIR holds no index.html: a program
//       without its real page must not be built.
//   embed_assets --placeholder-icon SIZE OUT.png
//       Writes a plain square PNG, for builds that lack the drawn icons.

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/desktop/asset_hash.h"

namespace fs = std::filesystem;

namespace {

struct Asset {
  std::string path;
  std::string raw;
  std::string compressed;
};

struct Blob {
  std::string name;
  std::string data;
};

[[noreturn]] void die(const std::string& text) {
  std::cerr << "embed_assets: " << text << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string brotli(const std::string& raw) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  if (size == 0) size = raw.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             raw.size(), reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    die("brotli compression failed");
  out.resize(size);
  return out;
}

// "'sha256-<base64>'"
std::string csp_hash(const std::string& content) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Contents of every <script> element without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> found;
  std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    std::size_t tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string tag = low.substr(pos, tag_end - pos);
    std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src") == std::string::npos && close > tag_end + 1)
      found.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close;
  }
  return found;
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void emit_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(16) const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 32 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

std::string quoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

int placeholder_icon(int size, const std::string& out) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pb, 0x6d5dfcff);
  GError* error = nullptr;
  bool ok = gdk_pixbuf_save(pb, out.c_str(), "png", &error, nullptr);
  g_object_unref(pb);
  if (!ok) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    die("cannot write " + out + ": " + text);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--placeholder-icon")
    return placeholder_icon(std::stoi(args[1]), args[2]);

  std::optional<fs::path> dist;
  std::optional<fs::path> out_path;
  std::vector<Blob> blobs;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--dist") {
      dist = args[i + 1];
    } else if (args[i] == "--out") {
      out_path = args[i + 1];
    } else if (args[i] == "--blob") {
      auto eq = args[i + 1].find('=');
      if (eq == std::string::npos) die("--blob wants NAME=PATH");
      blobs.push_back({args[i + 1].substr(0, eq), read_file(args[i + 1].substr(eq + 1))});
    } else {
      die("unknown argument " + args[i]);
    }
  }
  if (!dist || !out_path) die("usage: embed_assets --dist DIR --out FILE [--blob NAME=PATH]...");

  std::vector<Asset> assets;
  std::error_code ec;
  if (fs::is_directory(*dist, ec)) {
    for (auto it = fs::recursive_directory_iterator(*dist); it != fs::recursive_directory_iterator();
         ++it) {
      if (!it->is_regular_file()) continue;
      std::string rel = fs::relative(it->path(), *dist).generic_string();
      assets.push_back({"/" + rel, read_file(it->path()), {}});
    }
  }
  bool has_index = std::any_of(assets.begin(), assets.end(),
                               [](const Asset& a) { return a.path == "/index.html"; });
  if (!has_index) die(dist->string() + " holds no index.html: the page has not been built");
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.path < b.path; });
  for (auto& a : assets) a.compressed = brotli(a.raw);

  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> inline_hashes;
  for (const auto& a : assets) {
    if (ends_with(a.path, ".js") || ends_with(a.path, ".mjs")) script_hashes.push_back(csp_hash(a.raw));
    if (ends_with(a.path, ".html")) {
      std::vector<std::string> hashes;
      for (const auto& s : inline_scripts(a.raw)) hashes.push_back(csp_hash(s));
      inline_hashes.emplace_back(a.path, hashes);
    }
  }

  // Slot table: at least four slots per path, a power of two, and a seed
  // under which every path has a slot of its own.
  std::size_t slots = 8;
  while (slots < assets.size() * 4) slots *= 2;
  std::uint64_t seed = 0;
  std::vector<int> table;
  for (;; ++seed) {
    table.assign(slots, -1);
    bool clash = false;
    for (std::size_t i = 0; i < assets.size() && !clash; ++i) {
      auto s = tolvin::platform::asset_path_hash(assets[i].path, seed) & (slots - 1);
      if (table[s] >= 0) clash = true;
      else table[s] = static_cast<int>(i);
    }
    if (!clash) break;
    if (seed > 10'000'000) die("no collision-free seed found");
  }

  std::ostringstream out;
  out << "// Generated by embed_assets. Do not edit.\n"
         "#include \"platform/desktop/embedded_table.h\"\n\n"
         "namespace tolvin::platform::embedded {\nnamespace {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) emit_bytes(out, "asset" + std::to_string(i), assets[i].compressed);
  for (std::size_t i = 0; i < blobs.size(); ++i) emit_bytes(out, "blob" + std::to_string(i), blobs[i].data);
  out << "}  // namespace\n\n";

  out << "const AssetRecord kAssets[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i)
    out << "  {" << quoted(assets[i].path) << ", asset" << i << ", " << assets[i].compressed.size()
        << ", " << assets[i].raw.size() << "},\n";
  out << "};\nconst std::size_t kAssetCount = " << assets.size() << ";\n";
  out << "const std::uint64_t kSeed = " << seed << "ULL;\n";
  out << "const std::size_t kSlotCount = " << slots << ";\n";
  out << "const std::int16_t kSlots[] = {";
  for (std::size_t i = 0; i < slots; ++i) out << (i % 32 == 0 ? "\n" : "") << table[i] << ',';
  out << "\n};\n";

  out << "const char* const kScriptHashes[] = {";
  for (const auto& h : script_hashes) out << quoted(h) << ", ";
  out << "nullptr};\n";
  out << "const InlineHashes kInlineHashes[] = {\n";
  for (const auto& [path, hashes] : inline_hashes) {
    out << "  {" << quoted(path) << ", {";
    for (const auto& h : hashes) out << quoted(h) << ", ";
    out << "}},\n";
  }
  out << "};\nconst std::size_t kInlineHashCount = " << inline_hashes.size() << ";\n";

  out << "const BlobRecord kBlobs[] = {\n";
  for (std::size_t i = 0; i < blobs.size(); ++i)
    out << "  {" << quoted(blobs[i].name) << ", blob" << i << ", " << blobs[i].data.size() << "},\n";
  if (blobs.empty()) out << "  {\"\", nullptr, 0},\n";
  out << "};\nconst std::size_t kBlobCount = " << blobs.size() << ";\n";
  out << "}  // namespace tolvin::platform::embedded\n";

  // Write only when the text changed, so an unchanged set rebuilds nothing.
  std::string text = out.str();
  std::error_code rec;
  if (fs::exists(*out_path, rec) && read_file(*out_path) == text) return 0;
  fs::create_directories(out_path->parent_path(), rec);
  std::ofstream file(*out_path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) die("cannot write " + out_path->string());
  return 0;
}
