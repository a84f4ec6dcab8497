#pragma once

// Layout of the generated asset table (written by tools/embed_assets.cpp).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace tolvin::platform::embedded {

struct AssetRecord {
  std::string_view path;
  const unsigned char* brotli;
  std::size_t brotli_size;
  std::size_t raw_size;
};

struct InlineHashes {
  std::string_view document;
  std::vector<std::string_view> hashes;
};

struct BlobRecord {
  std::string_view name;
  const unsigned char* data;
  std::size_t size;
};

extern const AssetRecord kAssets[];
extern const std::size_t kAssetCount;
extern const std::uint64_t kSeed;
extern const std::size_t kSlotCount;  // a power of two
extern const std::int16_t kSlots[];   // index into kAssets, -1 for none
extern const char* const kScriptHashes[];  // ends with nullptr
extern const InlineHashes kInlineHashes[];
extern const std::size_t kInlineHashCount;
extern const BlobRecord kBlobs[];
extern const std::size_t kBlobCount;

}  // namespace tolvin::platform::embedded
