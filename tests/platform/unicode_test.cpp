#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace tolvin::unicode {
namespace {

TEST(Unicode, TrimRemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\r", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},            // no-break space, ideographic space
      {"\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "x"},  // next line, line and paragraph separators
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is not white space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"x\xC2\xA0y", "x\xC2\xA0y"},
      {" \xF0\x9F\x8E\xB5 ", "\xF0\x9F\x8E\xB5"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Unicode, FullLowerCaseMayGrowTheText) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"ABC xyz", "abc xyz"},
      {"\xE1\xBA\x9E", "\xC3\x9F"},           // capital sharp s to sharp s
      {"\xC4\xB0", "i\xCC\x87"},              // dotted capital I to i with combining dot
      {"\xC4\xB0\xC4\xB0\xC4\xB0", "i\xCC\x87i\xCC\x87i\xCC\x87"},
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC"},
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},  // final sigma
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
  // Longer than any fixed slack: every İ grows by one byte.
  std::string many;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    many += "\xC4\xB0";
    expected += "i\xCC\x87";
  }
  EXPECT_EQ(to_lower(many), expected);
}

TEST(Unicode, CountsAndCutsCodePoints) {
  const std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up + skin tone: two code points
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("\xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(char_count(thumbs), 2u);
  EXPECT_EQ(take_chars(thumbs, 1), "\xF0\x9F\x91\x8D");
  EXPECT_EQ(take_chars(thumbs, 2), thumbs);
  EXPECT_EQ(take_chars(thumbs, 5), thumbs);
  EXPECT_EQ(take_chars("a" + thumbs + "b", 2), "a\xF0\x9F\x91\x8D");
  EXPECT_EQ(take_chars("abc", 0), "");
}

TEST(Unicode, ValidatesUtf8) {
  struct Case {
    std::string_view in;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {std::string_view("a\0b", 3), true},
      {"\xC3\xA9\xF0\x9F\x8E\xB5\xF4\x8F\xBF\xBF", true},
      {"\xFF", false},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
}

TEST(Unicode, CharacterClasses) {
  EXPECT_TRUE(is_alphabetic(U'a'));
  EXPECT_TRUE(is_alphabetic(U'\u00E9'));
  EXPECT_TRUE(is_alphabetic(U'\u4E2D'));
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_FALSE(is_alphabetic(U'-'));
  EXPECT_TRUE(is_numeric(U'7'));         // Nd
  EXPECT_TRUE(is_numeric(U'\u0663'));    // Arabic-Indic three, Nd
  EXPECT_TRUE(is_numeric(U'\u2163'));    // Roman numeral four, Nl
  EXPECT_TRUE(is_numeric(U'\u00BD'));    // one half, No
  EXPECT_FALSE(is_numeric(U'x'));
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_FALSE(is_white_space(U'\u200B'));
}

}  // namespace
}  // namespace tolvin::unicode
