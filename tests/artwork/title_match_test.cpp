#include "artwork/title_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(NormalizeTitle, StripsBracketsMarkersAndWhiteSpace) {
  const std::vector<Case> cases = {
      {"Plain Title", "Plain Title"},
      {"(Official Video)", ""},
      {"Song (Live", "Song"},
      {"Song (a [b) c] d", "Song d"},              // one shared counter
      {"A (x] B", "A B"},                          // a closer of the other kind ends the group
      {"Song) Title", "Song Title"},               // a stray closer is dropped
      {"Song (feat. X) - Remix", "Song - Remix"},  // the marker went with the brackets
      {"MiXeD Case FEAT. Someone", "MiXeD Case"},
      {"Hello ft. X", "Hello"},
      {"Hello FT Y", "Hello"},
      {"Hello ft.Z", "Hello"},
      {"Track - Official Audio", "Track"},
      {"Track | Some Channel", "Track"},
      {"Track - Remix | Channel feat X", "Track - Remix"},  // the earliest marker cuts
      {"Feat of Strength", "Feat of Strength"},             // no space before the marker
      {"The Featherweight", "The"},                         // a word beginning with "feat"
      {"Track|Channel", "Track|Channel"},
      {"  Many \t spaces\r\nhere  ", "Many spaces here"},
      {"No\u00A0Break\u3000Ideographic\u2003Em", "No Break Ideographic Em"},
      {"Ünïcödé Тест", "Ünïcödé Тест"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_title(c.input), c.expected) << "input: " << c.input;
}

TEST(TitleMatchKey, KeepsLettersAndNumbersInFullLowerCase) {
  const std::vector<Case> cases = {
      {"Hello, World!", "helloworld"},
      {"!!! ... ---", ""},
      {"Café No. 2", "caféno2"},
      {"\u0130stanbul", "i\u0307stanbul"},             // lower case of İ is two characters
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C3"},    // each character on its own: no final sigma
      {"\u216B \u00BD \u0663", "\u217B\u00BD\u0663"},  // Nl, No and Nd count as numbers
      {"ПРИВЕТ мир", "приветмир"},
  };
  for (const auto& c : cases) EXPECT_EQ(title_match_key(c.input), c.expected) << "input: " << c.input;
}

TEST(TitlesMatch, ComparesKeysBothWays) {
  struct MatchCase {
    std::string a, b;
    bool expected;
  };
  const std::vector<MatchCase> cases = {
      {"Song", "song", true},
      {"Hello World", "hello-world!", true},
      {"Song", "Song Remix", true},           // the result adds a note
      {"Song - Live at Home", "Song", true},  // the session adds one
      {"Track feat. Someone", "Track", true},
      {"Ab", "xaby", true},
      {"Song (Live)", "Other", false},
      {"A", "A", false},  // one-character keys never match
      {"1", "1", false},
      {"12", "12", true},
      {"!!", "!!", false},
      {"(Official Video)", "(Official Video)", false},
      {"Été", "ete", false},
      {"\u0130stanbul", "\u0130STANBUL (2024)", true},
      {"\u0130stanbul", "istanbul", false},  // the mapping's combining dot stays in the key
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titles_match(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(titles_match(c.b, c.a), c.expected) << c.b << " vs " << c.a;
  }
}

TEST(BuildSearchQuery, JoinsTrimmedArtistAndNormalisedTitle) {
  struct QueryCase {
    std::string artist, title, expected;
  };
  const std::vector<QueryCase> cases = {
      {"  Artist ", "Song (Live)", "Artist Song"},
      {"   ", "Song", "Song"},
      {"Artist", "(Intro)", "Artist"},
      {"", "", ""},
      {"\u3000Artist\t", " Song   Name ", "Artist Song Name"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_search_query(c.artist, c.title), c.expected);
}

TEST(PercentEncode, EscapesEveryByteButTheUnreservedOnes) {
  const std::vector<Case> cases = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"%", "%25"},
      {"a+b&c=d/e?f#", "a%2Bb%26c%3Dd%2Fe%3Ff%23"},
      {"é", "%C3%A9"},
      {"日本", "%E6%97%A5%E6%9C%AC"},
      {"\xFF", "%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.input), c.expected) << "input: " << c.input;
}

}  // namespace
}  // namespace tolvin
