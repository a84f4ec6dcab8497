/*
 * A streaming SipHash with compression and finalisation round counts set by the template. write
 * packs bytes little-endian into a 64-bit tail and compresses it into the state each time eight
 * bytes have come. finish closes a copy of that state, so writing may go on after it and each
 * finish covers every byte written so far.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvin {

// Streaming SipHash with C compression and D finalisation rounds (SipHash-1-3
// identifies cover images; SipHash-2-4 is the reference form).
template <int C, int D>
class SipHasher {
 public:
  SipHasher(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
      // length_ % 8 is the byte's slot in the current word: the third byte of a word lands in bits
      // 16 to 23.
      tail_ |= static_cast<std::uint64_t>(b) << (8 * (length_ % 8));
      ++length_;
      if (length_ % 8 == 0) {
        compress(tail_);
        tail_ = 0;
      }
    }
  }

  void write_u64_le(std::uint64_t value) {
    std::uint8_t buf[8];
    for (int i = 0; i < 8; ++i) buf[i] = static_cast<std::uint8_t>(value >> (8 * i));
    write(buf);
  }

  std::uint64_t finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // The last block carries the length's low byte in its top byte, above the zero to seven bytes
    // still pending in tail_.
    std::uint64_t b = (static_cast<std::uint64_t>(length_) << 56) | tail_;
    v3 ^= b;
    for (int i = 0; i < C; ++i) round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    for (int i = 0; i < D; ++i) round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
  }

 private:
  // Every call passes 13, 16, 17, 21 or 32, so neither shift reaches 64.
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  static void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < C; ++i) round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t length_ = 0;
};

}  // namespace tolvin
