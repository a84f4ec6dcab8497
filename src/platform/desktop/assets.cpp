/*
 * Serves the page files and raw build inputs that the build embeds as generated tables. find_asset
 * hashes a path with the table's seed into a slot array and checks the record found there.
 * get_asset decompresses that record's brotli stream on every call. The other functions expose the
 * path list, the script hashes, a document's inline hashes and the raw blobs by plain scans.
 */
#include "platform/desktop/assets.h"

#include <brotli/decode.h>

#include <memory>

#include "platform/desktop/asset_hash.h"
#include "platform/desktop/embedded_table.h"

namespace tolvin::platform {

namespace {

const embedded::AssetRecord* find_asset(std::string_view path) {
  // Masking by kSlotCount - 1 equals taking the remainder only when the slot count is a power of
  // two. A negative slot entry means empty.
  auto slot = asset_path_hash(path, embedded::kSeed) & (embedded::kSlotCount - 1);
  int index = embedded::kSlots[slot];
  if (index < 0) return nullptr;
  const auto& record = embedded::kAssets[index];
  // An unknown path can hash onto an occupied slot, so the stored path must match exactly.
  return record.path == path ? &record : nullptr;
}

}  // namespace

std::optional<std::string> brotli_decompress(std::string_view stream) {
  constexpr std::size_t kStep = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t avail_in = stream.size();
  for (;;) {
    // Each round grows the output by 4096 bytes and trims it back to what the decoder actually
    // wrote. For example, a 10000-byte result takes three rounds: 4096, then 8192, then 1808 bytes
    // of the third step.
    std::size_t used = out.size();
    out.resize(used + kStep);
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    std::size_t avail_out = kStep;
    auto result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out,
                                                &next_out, nullptr);
    out.resize(used + kStep - avail_out);
    // Success with input still left over means trailing bytes after the stream, which is refused.
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional(out) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or the stream ended early
  }
}

std::optional<std::string> get_asset(std::string_view path) {
  const auto* record = find_asset(path);
  if (!record) return std::nullopt;
  return brotli_decompress(
      std::string_view(reinterpret_cast<const char*>(record->brotli), record->brotli_size));
}

std::vector<std::string_view> asset_paths() {
  std::vector<std::string_view> paths;
  for (std::size_t i = 0; i < embedded::kAssetCount; ++i) paths.push_back(embedded::kAssets[i].path);
  return paths;
}

std::vector<std::string_view> script_hashes() {
  std::vector<std::string_view> hashes;
  // The hash list ends with a null pointer.
  for (auto p = embedded::kScriptHashes; *p; ++p) hashes.emplace_back(*p);
  return hashes;
}

std::vector<std::string_view> inline_script_hashes(std::string_view document) {
  for (std::size_t i = 0; i < embedded::kInlineHashCount; ++i)
    if (embedded::kInlineHashes[i].document == document) return embedded::kInlineHashes[i].hashes;
  return {};
}

std::optional<std::string_view> embedded_blob(std::string_view name) {
  for (std::size_t i = 0; i < embedded::kBlobCount; ++i)
    if (embedded::kBlobs[i].name == name)
      return std::string_view(reinterpret_cast<const char*>(embedded::kBlobs[i].data),
                              embedded::kBlobs[i].size);
  return std::nullopt;
}

}  // namespace tolvin::platform
