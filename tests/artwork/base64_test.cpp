/*
 * Checks base64_encode against the standard test vectors, including zero bytes and the "+" and "/"
 * characters, and checks the output's length and alphabet for inputs of 0 to 69 bytes.
 */
#include "artwork/base64.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvin {
namespace {

TEST(Base64, EncodesTheStandardVectors) {
  struct Case {
    std::string_view in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\0\0\0", 3), "AAAA"},
      {"\xFB\xFF\xBF", "+/+/"},
      {"\xFF", "/w=="},
      {"\xFF\xFF", "//8="},
  };
  for (const Case& c : cases) EXPECT_EQ(base64_encode(c.in), c.out);
}

TEST(Base64, LengthIsFourPerThreeBytesRoundedUp) {
  for (std::size_t n = 0; n < 70; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::string out = base64_encode(bytes);
    // Every three bytes, or part of three, give four characters: 4 bytes give (4+2)/3*4 = 8, and
    // no line breaks are inserted.
    EXPECT_EQ(out.size(), (n + 2) / 3 * 4) << n;
    EXPECT_EQ(out.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(out.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvin
