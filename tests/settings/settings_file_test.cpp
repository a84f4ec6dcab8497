/*
 * Tests where the settings file lives and how it is written and read. settings_path picks the
 * folder from XDG_CONFIG_HOME, HOME or the password database. serialize_settings gives a fixed
 * text layout, save_settings writes through settings.json.tmp with private modes, and
 * load_settings falls back to the defaults. The environment and folders are set up per case with
 * the ScopedEnv, ScopedConfigHome and TempDir helpers.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "settings/settings.h"
#include "support/log_capture.h"
#include "support/temp_env.h"

namespace tolvin {
namespace {

using testing::LogCapture;
using testing::ScopedConfigHome;
using testing::ScopedEnv;
using testing::TempDir;
using testing::read_text;
using testing::write_text;

// Only the permission bits are compared, since the mask drops the file-type bits; a failed stat is
// reported, and 0 is returned from the zeroed struct.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// The home folder the password database names for the user running the tests.
std::string password_home() {
  const passwd* entry = ::getpwuid(::getuid());
  // getpwuid may return null; the empty string then fails the absolute-path assertion in the test
  // below.
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(SettingsPath, FollowsTheConfigurationFolderVariables) {
  const std::string passwd_home = password_home();
  // The fallback cases need a real absolute home folder to compare against.
  ASSERT_TRUE(std::filesystem::path(passwd_home).is_absolute()) << passwd_home;
  const std::string from_passwd = passwd_home + "/.config/tolvin-player/settings.json";
  struct Case {
    std::optional<std::string> xdg, home;
    std::string expected;
  };
  // As the cases show, XDG_CONFIG_HOME counts only when it is set, non-empty and absolute;
  // otherwise HOME/.config is used, and HOME itself counts only when it is absolute. An absolute
  // XDG_CONFIG_HOME wins even with HOME unset.
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/tolvin-player/settings.json"},
      {std::nullopt, "/home/u", "/home/u/.config/tolvin-player/settings.json"},
      {"", "/home/u", "/home/u/.config/tolvin-player/settings.json"},
      {"relative/cfg", "/home/u", "/home/u/.config/tolvin-player/settings.json"},
      // Without a usable HOME: the password database's home folder.
      {std::nullopt, "relative", from_passwd},
      {std::nullopt, "", from_passwd},
      {std::nullopt, std::nullopt, from_passwd},
      {"/cfg", std::nullopt, "/cfg/tolvin-player/settings.json"},
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto path = settings_path();
    SCOPED_TRACE(c.xdg.value_or("<unset>") + " " + c.home.value_or("<unset>"));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->string(), c.expected);
  }
}

// Eleven keys in a fixed order with two-space indents and no final newline make thirteen lines.
// Setting the token makes the expected text fixed.
TEST(SettingsFile, DefaultsWithATokenGiveTheExactThirteenLines) {
  Settings s;
  s.extension_token = "T";
  EXPECT_EQ(serialize_settings(s),
            "{\n"
            "  \"theme\": \"tolvin\",\n"
            "  \"discordEnabled\": true,\n"
            "  \"discordClientId\": \"\",\n"
            "  \"presenceSuspended\": false,\n"
            "  \"minUpdateIntervalMs\": 15000,\n"
            "  \"language\": \"en\",\n"
            "  \"diagnosticsEnabled\": false,\n"
            "  \"extensionEnabled\": true,\n"
            "  \"extensionPort\": 45615,\n"
            "  \"extensionToken\": \"T\",\n"
            "  \"uploadCovers\": false\n"
            "}");
}

TEST(SettingsFile, EscapesOnlyQuotesBackslashesAndControls) {
  Settings s;
  // Mixes a quote, a backslash, a tab, UTF-8, C0 controls, DEL, a slash and a four-byte character.
  s.theme = "q\"b\\t\t\xC3\xA9 \b\f\n\r\x01\x1f\x7f/\xF0\x9F\x8E\xB5";
  std::string text = serialize_settings(s);
  EXPECT_NE(text.find(R"("theme": "q\"b\\t\t)"
                      "\xC3\xA9"
                      R"( \b\f\n\r\u0001\u001f)"
                      "\x7f/\xF0\x9F\x8E\xB5\",\n"),
            std::string::npos)
      << text;
  // The escaped \n adds no real line break, so the text keeps its twelve newlines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
}

TEST(SettingsFile, WrittenTextReadsBackAsTheSameRecord) {
  // Positional fields in the same order as the written keys; the values include the largest u64
  // interval, port 0 and control characters.
  Settings s{"\x02q\"\\", false, "id\n", true, 18446744073709551615ull, "\xE2\x80\xA8", true, false, 0,
             "\x7f\x1b", true};
  Result<Settings> back = parse_settings(serialize_settings(s));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back.value(), s);
}

TEST(SettingsSave, WritesPrivateFilesThroughARename) {
  ScopedConfigHome home;
  Settings s;
  s.theme = "milk";
  s.extension_token = generate_extension_token();
  ASSERT_TRUE(save_settings(s).has_value());

  auto dir = home.settings_dir();
  EXPECT_EQ(read_text(dir / "settings.json"), serialize_settings(s));
  // No temporary file is left once it has been renamed over settings.json.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "settings.json"), 0600u);
  EXPECT_EQ(load_settings(), s);
}

TEST(SettingsSave, ReplacesAnOldFileAndAStaleTemporaryOne) {
  ScopedConfigHome home;
  auto dir = home.settings_dir();
  write_text(dir / "settings.json", "old");
  // A leftover temporary with looser permissions must not pass its mode on to the new file.
  write_text(dir / "settings.json.tmp", "stale");
  ::chmod((dir / "settings.json.tmp").c_str(), 0644);

  Settings s;
  s.language = "fr";
  ASSERT_TRUE(save_settings(s).has_value());
  EXPECT_EQ(read_text(dir / "settings.json"), serialize_settings(s));
  EXPECT_EQ(mode_of(dir / "settings.json"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST(SettingsSave, FolderThatCannotBeMadeGivesTheSystemText) {
  TempDir tmp;
  auto blocker = tmp.path() / "plain-file";
  write_text(blocker, "keep");
  // The configuration folder points into a plain file, so creating folders fails with ENOTDIR; the
  // error reads as the system message followed by "(os error N)".
  ScopedEnv xdg("XDG_CONFIG_HOME", blocker.string());

  Status saved = save_settings(Settings{});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_text(blocker), "keep");
}

TEST(SettingsSave, FailedTemporaryWriteLeavesTheFileUntouched) {
  ScopedConfigHome home;
  auto dir = home.settings_dir();
  write_text(dir / "settings.json", "previous");
  // A folder in the temporary file's place makes the write fail, so the rename never runs and the
  // old file is kept.
  std::filesystem::create_directory(dir / "settings.json.tmp");

  Status saved = save_settings(Settings{});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_text(dir / "settings.json"), "previous");
}

TEST(SettingsSave, NoConfigurationFolder) {
  // Only a user whom the password database does not know has no folder at
  // all without HOME; a child process becomes one.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take an unknown user id";
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The death test runs in a child process that unsets both variables and takes a uid with no
  // password entry. If such a user exists or setuid fails it exits with 2, which fails the test.
  EXPECT_EXIT(
      {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("HOME");
        constexpr uid_t kUnknownUser = 2147480001;
        if (::getpwuid(kUnknownUser) || ::setuid(kUnknownUser) != 0) std::_Exit(2);
        Status saved = save_settings(Settings{});
        bool ok =
            !saved.has_value() && saved.error() == "no config directory" && load_settings() == Settings{};
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SettingsLoad, FallsBackToDefaultsAndWarnsOnlyForParseErrors) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: no file
    std::vector<std::string> log;
  };
  // A missing file and a file that is not UTF-8 both give the defaults without logging; only the
  // duplicate key logs a warning.
  const Case cases[] = {
      {"missing", std::nullopt, {}},
      {"not utf-8", "{\"theme\": \"\xFF\"}", {}},
      {"duplicate",
       R"({"theme": "a", "theme": "b"})",
       {"WARN tolvin_player_lib::settings: settings invalid, using defaults: duplicate field `theme`"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedConfigHome home;
    if (c.content) write_text(home.settings_dir() / "settings.json", *c.content);
    LogCapture capture;
    EXPECT_EQ(load_settings(), Settings{});
    EXPECT_EQ(capture.lines(), c.log);
  }
}

// Keys the file does not name keep their defaults.
TEST(SettingsLoad, LacksNothingItDidNotRead) {
  ScopedConfigHome home;
  write_text(home.settings_dir() / "settings.json", R"({"theme": "milk"})");
  Settings expected;
  expected.theme = "milk";
  EXPECT_EQ(load_settings(), expected);
  // Nothing is written back by reading.
  EXPECT_EQ(read_text(home.settings_dir() / "settings.json"), R"({"theme": "milk"})");
}

TEST(ExtensionToken, IsSixtyFourLowerHexDigitsAndNewEachTime) {
  std::string a = generate_extension_token();
  std::string b = generate_extension_token();
  EXPECT_NE(a, b);
  for (const std::string& t : {a, b}) {
    // 64 hex digits encode 32 bytes; the two calls must give different tokens.
    EXPECT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace tolvin
