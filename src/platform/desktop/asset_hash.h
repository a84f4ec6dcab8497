#pragma once

// The hash of the embedded asset table. The build-time generator and the
// running program must agree on it byte for byte, so it lives in one header.

#include <cstdint>
#include <string_view>

namespace tolvin::platform {

// FNV-1a over the path, started from a seed the generator picks so that no
// two paths share a slot.
constexpr std::uint64_t asset_path_hash(std::string_view path, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 32;
  return h;
}

}  // namespace tolvin::platform
