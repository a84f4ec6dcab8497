#include "artwork/allow_list.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(AllowList, DecidesByTheHostOfAnHttpsAddress) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // Accepted: a host ending in a port, query, fragment or path, an upper-case host, a deeper
  // subdomain, and even ".scdn.co". Rejected: any user info before "@", any other scheme spelling,
  // a bare suffix match ("notscdn.co"), a trailing dot, a leading space, an IP literal, and an
  // empty host.
  const Case cases[] = {
      {"https://i.scdn.co/image/ab67", true},
      {"https://scdn.co", true},
      {"https://is1-ssl.mzstatic.com/a.jpg", true},
      {"https://e-cdns-images.dzcdn.net/images/cover/1/500x500.jpg", true},
      {"https://i1.sndcdn.com/artworks-1-t500x500.jpg", true},
      {"https://i.ytimg.com/vi/x/hqdefault.jpg", true},
      {"https://lh3.googleusercontent.com/abc=w544", true},
      {"https://avatars.yandex.net/get-music-content/1/200x200", true},
      {"https://music.yandex.ru/x", true},
      {"https://sun9-1.userapi.com/c.jpg", true},
      {"https://vk.com/audio", true},
      {"https://vk.ru/audio", true},
      {"https://i.scdn.co:443/image", true},
      {"https://i.scdn.co?size=1", true},
      {"https://i.scdn.co#frag", true},
      {"https://I.SCDN.CO/image", true},
      {"https://a.b.c.scdn.co/image", true},
      {"https://i.scdn.co/image@x", true},
      {"https://", false},
      {"https:///image", false},
      {"https://:443/image", false},
      {"http://i.scdn.co/image", false},
      {"HTTPS://i.scdn.co/image", false},
      {"Https://i.scdn.co/image", false},
      {"https:/i.scdn.co", false},
      {"https://user@i.scdn.co/image", false},
      {"https://i.scdn.co@evil.example/image", false},
      {"https://i.scdn.co:pw@x/image", false},
      {"https://notscdn.co/image", false},
      {"https://scdn.co.evil.example/image", false},
      {"https://evil.example/i.scdn.co", false},
      {"https://[::1]:443/scdn.co", false},
      {"https://.scdn.co/x", true},
      {"https://i.scdn.co./image", false},
      {" https://i.scdn.co/image", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_artwork_url(c.url), c.allowed) << c.url;
}

TEST(AllowList, HoldsElevenLowerCaseDomainsWithoutDots) {
  EXPECT_EQ(ALLOWED_ARTWORK_DOMAINS.size(), 11u);
  for (std::string_view d : ALLOWED_ARTWORK_DOMAINS) {
    EXPECT_FALSE(d.starts_with('.')) << d;
    EXPECT_EQ(d.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ/:@"), std::string_view::npos) << d;
    EXPECT_TRUE(is_allowed_artwork_url("https://" + std::string(d))) << d;
  }
}

}  // namespace
}  // namespace tolvin
