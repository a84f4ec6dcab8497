/*
 * Checks which addresses is_browser_link sends to the browser: only https with a host, with the
 * scheme matched regardless of case. An address with a leading space or any other scheme is
 * refused. open_browser_link turns a refused address into an error that quotes it.
 */
#include "platform/desktop/browser_link.h"

#include <gtest/gtest.h>

namespace tolvin::platform {
namespace {

TEST(BrowserLink, OnlyHttpsAddressesWithAHostGoToTheBrowser) {
  struct Case {
    const char* uri;
    bool link;
  } cases[] = {
      {"https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC", true},
      {"https://music.yandex.ru/album/1/track/2?from=tolvin#t", true},
      {"HTTPS://Music.Example.com/", true},
      {"https://[::1]:8443/x", true},
      {"http://open.spotify.com/track/1", false},
      {"javascript:alert(document.cookie)", false},
      {"JavaScript://open.spotify.com/%0Aalert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"tolvin://localhost/index.html", false},
      {"about:blank", false},
      {"https:", false},
      {"https:///no-host", false},
      {"https//missing-colon.example", false},
      {" https://leading.space.example/", false},
      {"", false},
  };
  // Each case is reported with its address, so a failing one is named in the output.
  for (const auto& c : cases) EXPECT_EQ(is_browser_link(c.uri), c.link) << c.uri;
}

TEST(BrowserLink, RefusedAddressesStartNothing) {
  // The error text repeats the refused address after a fixed prefix.
  auto opened = open_browser_link("file:///etc/passwd");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "not a browser link: file:///etc/passwd");
}

}  // namespace
}  // namespace tolvin::platform
