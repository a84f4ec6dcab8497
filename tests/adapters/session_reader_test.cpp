#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "adapters/windows_smtc/session_reader.h"
#include "platform/player_app_id.h"

namespace tolvin::adapters::windows_smtc {
namespace {

TEST(DeriveSourceName, Table) {
  struct Case {
    const char* identifier;
    const char* expected;
  } cases[] = {
      {"chrome.exe", "chrome"},
      {"OperaGX", "Opera"},
      {"Firefox", "Firefox"},
      {"VK.Desktop!App", "VK Музыка"},
      {"SomeVendor.YandexMusic_x!App", "Яндекс Музыка"},
      {"Player!yandexmusic", "Player"},
      {"AppleInc.AppleMusic_x!App", "Apple Music"},
      {"AppleInc.AppleTV_x!App", "AppleInc"},
      {"a.b.c/d", "a"},
      {".hidden", ""},
      {"", ""},
      {"Msedge", "Microsoft Edge"},
      {"Spotify!spotify", "Spotify"},
      {"Yandex.Browser", "Yandex"},
      {"yandex.music.app", "Яндекс Музыка"},
      {"my.vk.music", "VK Музыка"},
      {"Chromium!chromium.instance2345", "Chromium"},
      {"mpv!mpv", "mpv"},
      {"a/b!c.d", "a"},
      {"x!a/b", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_source_name(c.identifier), c.expected) << c.identifier;
}

// What real Linux players publish (Identity, DesktopEntry, bus name after
// "org.mpris.MediaPlayer2."), and the id and source name they get.
TEST(DeriveSourceName, FromWhatMprisPlayersPublish) {
  struct Case {
    std::optional<std::string_view> identity;
    std::string_view desktop_entry;
    std::string_view suffix;
    std::string_view id;
    std::string_view name;
  } cases[] = {
      {"Mozilla Firefox", "firefox", "firefox.instance_1_84", "Firefox!firefox.instance_1_84", "Firefox"},
      {"Mozilla Firefox", "firefox-esr", "firefox.instance_1_12", "Firefox!firefox.instance_1_12", "Firefox"},
      {"Mozilla Firefox", "org.mozilla.firefox", "firefox.instance_2_7", "Firefox!firefox.instance_2_7", "Firefox"},
      {"Google Chrome", "google-chrome", "chromium.instance4211", "Chrome!chromium.instance4211", "Chrome"},
      // Chromium is named by its Identity: its desktop entry is no application key.
      {"Chromium", "chromium", "chromium.instance977", "Chromium!chromium.instance977", "Chromium"},
      {"Chromium", "org.chromium.Chromium", "chromium.instance31", "Chromium!chromium.instance31", "Chromium"},
      {"Chromium", "chromium-browser", "chromium.instance406", "Chromium!chromium.instance406", "Chromium"},
      {"Microsoft Edge", "microsoft-edge", "chromium.instance3120", "Msedge!chromium.instance3120", "Microsoft Edge"},
      {"Brave", "brave-browser", "chromium.instance88", "Brave!chromium.instance88", "Brave"},
      {"Opera", "opera", "chromium.instance51", "Opera!chromium.instance51", "Opera"},
      {"Vivaldi", "vivaldi-stable", "chromium.instance63", "Vivaldi!chromium.instance63", "Vivaldi"},
      {"Yandex Browser", "yandex-browser", "chromium.instance70", "Yandex!chromium.instance70", "Yandex"},
      {"Yandex Music", "yandex-music", "yandexmusic", "YandexMusic!yandexmusic", "Яндекс Музыка"},
      // Ids that worked before keep their form.
      {"Spotify", "spotify", "spotify", "Spotify!spotify", "Spotify"},
      {"Spotify", "com.spotify.Client", "spotify", "Spotify!spotify", "Spotify"},
      {"mpv", "mpv", "mpv", "mpv!mpv", "mpv"},
      {"mpv", "", "mpv.instance4242", "mpv!mpv.instance4242", "mpv"},
      // Unknown applications are named by Identity, also on a Chromium bus name.
      {"VLC media player", "vlc", "vlc", "VLC media player!vlc", "VLC media player"},
      {"Rhythmbox", "org.gnome.Rhythmbox3", "rhythmbox", "Rhythmbox!rhythmbox", "Rhythmbox"},
      {"Elisa", "org.kde.elisa", "elisa", "Elisa!elisa", "Elisa"},
      {"YouTube Music", "youtube-music", "chromium.instance5", "YouTube Music!chromium.instance5", "YouTube Music"},
      // Without a known desktop entry an Identity names the application, never
      // the bus name, which an engine gives all the programs built on it.
      {"Chromium", "", "chromium.instance12", "Chromium!chromium.instance12", "Chromium"},
      {"Melodeck", "", "chromium.instance5150", "Melodeck!chromium.instance5150", "Melodeck"},
      {"Mozilla Firefox", "", "firefox.instance_1_5", "Mozilla Firefox!firefox.instance_1_5", "Mozilla Firefox"},
      // With neither, the bus name may still say which browser it is; the
      // Chromium engine's says nothing, and the suffix serves for both.
      {std::nullopt, "", "firefox.instance_1_6", "Firefox!firefox.instance_1_6", "Firefox"},
      {"", "some-launcher", "firefox.instance_4_2", "Firefox!firefox.instance_4_2", "Firefox"},
      {std::nullopt, "", "chromium.instance808", "chromium.instance808", "chromium"},
      {"  ", "chromium", "chromium.instance809", "chromium.instance809", "chromium"},
      // Blank, empty or unreadable Identity: the suffix serves for both.
      {"", "", "Odd.Name", "Odd.Name", "Odd"},
      {"   ", "", "player.instance7", "player.instance7", "player"},
      {std::nullopt, "", "audacious", "audacious", "audacious"},
      {"", "FIREFOX.desktop", "firefox.instance_3_1", "Firefox!firefox.instance_3_1", "Firefox"},
  };
  for (const auto& c : cases) {
    auto id = platform::player_app_id(c.identity, c.desktop_entry, c.suffix);
    EXPECT_EQ(id, c.id) << c.suffix;
    EXPECT_EQ(derive_source_name(id), c.name) << id;
  }
}

TEST(TimeConversions, DurationsInHundredNanoseconds) {
  struct Case {
    std::int64_t ticks;
    std::uint64_t ms;
  } cases[] = {{-5, 0}, {0, 0}, {9'999, 0}, {10'000, 1}, {19'999, 1}, {1'830'000'000, 183'000},
               {INT64_MIN, 0}, {INT64_MAX, 922'337'203'685'477}};
  for (const auto& c : cases) EXPECT_EQ(duration_ticks_to_ms(c.ticks), c.ms) << c.ticks;
}

TEST(TimeConversions, PointsInTimeSince1601) {
  constexpr std::int64_t epoch = 116'444'736'000'000'000;  // 1970-01-01 in 100-ns units since 1601
  struct Case {
    std::int64_t ticks;
    std::uint64_t last_updated_ms;
    std::uint64_t system_time_ms;
  } cases[] = {
      {0, 0, 0},
      {-1, 0, 0},
      {epoch - 1, 0, 0},
      {epoch, 0, 0},
      {epoch + 9'999, 0, 0},
      {epoch + 10'000, 1, 1},
      {epoch + 10'000'000, 1'000, 1'000},
      {epoch + 12'345'678, 1'234, 1'234},
      {epoch + 17'000'000'000'000'000, 1'700'000'000'000, 1'700'000'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filetime_ticks_to_unix_ms(c.ticks), c.last_updated_ms) << c.ticks;
    EXPECT_EQ(system_time_ticks_to_unix_ms(c.ticks), c.system_time_ms) << c.ticks;
  }
}

}  // namespace
}  // namespace tolvin::adapters::windows_smtc
