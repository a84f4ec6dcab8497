#include <gtest/gtest.h>

#include "adapters/windows_smtc/session_reader.h"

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
