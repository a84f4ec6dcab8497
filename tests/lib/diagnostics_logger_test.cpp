/*
 * Tests DiagnosticsLogger, which writes one line per record, "time [LEVEL] target: message", into
 * a file opened for appending. A FixedClock makes the timestamps predictable. The tests check the
 * exact line format and the escaping that keeps every record on one line, UTC whole-second time,
 * and appending with owner-only permissions. They also check that no logger is made when the file
 * cannot be opened, that logging goes on after the file is deleted, the level filter, and that
 * lines from concurrent threads never interleave.
 */
#include "lib/diagnostics_logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_env.h"

namespace tolvin {
namespace {

using testing::TempDir;
using testing::read_text;
using testing::write_text;

class FixedClock final : public WallClock {
 public:
  explicit FixedClock(std::uint64_t ms) : ms_(ms) {}
  // It returns the same milliseconds on every call, so every line gets the same timestamp.
  std::uint64_t now_ms() override { return ms_; }

 private:
  std::uint64_t ms_;
};

class DiagnosticsLoggerTest : public ::testing::Test {
 protected:
  std::unique_ptr<DiagnosticsLogger> open(WallClock& clock) {
    platform::UniqueFd fd = platform::open_append_private(path_);
    // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT.
    EXPECT_TRUE(fd.valid());
    return std::make_unique<DiagnosticsLogger>(std::move(fd), clock);
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "diagnostics.log";
};

TEST_F(DiagnosticsLoggerTest, WritesOneExactLinePerRecord) {
  FixedClock clock(1797260762999);  // 2026-12-14 15:06:02.999 UTC
  auto logger = open(clock);
  logger->log({LogLevel::Info, "tolvin_player_lib", "Tolvin Player starting"});
  logger->log({LogLevel::Warn, "tolvin_player_lib::adapters::windows_smtc", "w"});
  logger->log({LogLevel::Error, "t", "two\nlines"});  // stays one line
  logger->log({LogLevel::Debug, "t", ""});
  // Levels are padded to five characters inside the brackets, so "INFO " and "WARN " keep the
  // columns aligned.
  EXPECT_EQ(read_text(path_),
            "2026-12-14 15:06:02 [INFO ] tolvin_player_lib: Tolvin Player starting\n"
            "2026-12-14 15:06:02 [WARN ] tolvin_player_lib::adapters::windows_smtc: w\n"
            "2026-12-14 15:06:02 [ERROR] t: two\\nlines\n"
            "2026-12-14 15:06:02 [DEBUG] t: \n");
}

TEST_F(DiagnosticsLoggerTest, OutsideTextCannotBreakOrForgeALine) {
  struct Case {
    const char* name;
    std::string message;
    std::string written;
  };
  const Case cases[] = {
      {"forged record", "Song\n2026-12-14 15:06:02 [ERROR] tolvin_player_lib: forged",
       "Song\\n2026-12-14 15:06:02 [ERROR] tolvin_player_lib: forged"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"other C0 controls and DEL", std::string("nul\0esc\x1b[31mdel\x7f", 16),
       "nul\\u{0}esc\\u{1b}[31mdel\\u{7f}"},
      {"C1 next line", "a\u0085b\u009fc", "a\\u{85}b\\u{9f}c"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a\\u{2028}b\\u{2029}c"},
      {"bytes outside UTF-8", "lone \x85, cut \xe2\x80, overlong \xc0\x8a",
       "lone \\x85, cut \\xe2\\x80, overlong \\xc0\\x8a"},
      {"backslash, so escapes stay readable back", "C:\\n", "C:\\\\n"},
      {"letters of every script are kept", "Кино — Группа крови · 東京 · ♫ 🎵 · no\u00a0break",
       "Кино — Группа крови · 東京 · ♫ 🎵 · no\u00a0break"},
  };
  FixedClock clock(0);
  auto logger = open(clock);
  std::string expected;
  for (const Case& c : cases) {
    // The target is escaped by the same rules as the message.
    logger->log({LogLevel::Debug, "tolvin_player_lib::ext\nserver", c.message});
    expected += "1970-01-01 00:00:00 [DEBUG] tolvin_player_lib::ext\\nserver: " + c.written + "\n";
  }
  std::string text = read_text(path_);
  // The number of newlines equals the number of cases, so no record was split.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::size(cases));
  std::istringstream got(text), want(expected);
  // Lines are compared one by one so a failure names its case.
  for (const Case& c : cases) {
    std::string got_line, want_line;
    std::getline(got, got_line);
    std::getline(want, want_line);
    EXPECT_EQ(got_line, want_line) << c.name;
  }
}

TEST_F(DiagnosticsLoggerTest, TimeIsUtcCalendarOfWholeSeconds) {
  struct Case {
    std::uint64_t ms;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01 00:00:00"},
      {951868799500, "2000-02-29 23:59:59"},
      {951868800000, "2000-03-01 00:00:00"},
  };
  for (const Case& c : cases) {
    // The file is removed so that each case reads back exactly one line.
    std::filesystem::remove(path_);
    FixedClock clock(c.ms);
    open(clock)->log({LogLevel::Info, "t", "m"});
    EXPECT_EQ(read_text(path_), std::string(c.text) + " [INFO ] t: m\n");
  }
}

TEST_F(DiagnosticsLoggerTest, AppendsToAnEarlierRunAndKeepsTheFilePrivate) {
  write_text(path_, "earlier line\n");
  // This opener uses the real clock, so the timestamp is matched by pattern only.
  auto logger = open_diagnostics_logger(path_);
  ASSERT_NE(logger, nullptr);
  logger->log({LogLevel::Info, "t", "new"});
  std::string text = read_text(path_);
  EXPECT_TRUE(text.starts_with("earlier line\n")) << text;
  std::regex expected("earlier line\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[INFO \\] t: new\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;

  std::filesystem::remove(path_);
  ASSERT_NE(open_diagnostics_logger(path_), nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // A newly created file gets only owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DiagnosticsLoggerTest, NoLoggerWhenTheFileCannotBeOpened) {
  // A missing parent folder is not created; the opener returns null instead.
  EXPECT_EQ(open_diagnostics_logger(dir_.path() / "missing-folder" / "diagnostics.log"), nullptr);
}

TEST_F(DiagnosticsLoggerTest, KeepsWorkingAfterTheFileIsDeleted) {
  FixedClock clock(0);
  auto logger = open(clock);
  std::filesystem::remove(path_);
  logger->log({LogLevel::Info, "t", "into the removed file"});
  // Writing and flushing after the file is unlinked go through the open descriptor, so they do not
  // recreate the path.
  logger->flush();
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(DiagnosticsLoggerTest, EnabledForErrorToDebugOnly) {
  FixedClock clock(0);
  auto logger = open(clock);
  EXPECT_TRUE(logger->enabled(LogLevel::Error, "any"));
  EXPECT_TRUE(logger->enabled(LogLevel::Warn, ""));
  EXPECT_TRUE(logger->enabled(LogLevel::Info, "x::y"));
  EXPECT_TRUE(logger->enabled(LogLevel::Debug, "tolvin_player_lib"));
  // The target plays no part; Trace alone is filtered out.
  EXPECT_FALSE(logger->enabled(LogLevel::Trace, "tolvin_player_lib"));
}

TEST_F(DiagnosticsLoggerTest, LinesOfConcurrentThreadsNeverInterleave) {
  FixedClock clock(0);
  auto logger = open(clock);
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes its own letter at its own length, so a mixed or cut line cannot match
      // the pattern below.
      std::string message(50 + t * 10, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) logger->log({LogLevel::Info, "thread", message});
    });
  }
  for (auto& th : threads) th.join();

  std::istringstream in(read_text(path_));
  std::string line;
  int count = 0;
  std::regex whole("1970-01-01 00:00:00 \\[INFO \\] thread: (a{50}|b{60}|c{70}|d{80})");
  while (std::getline(in, line)) {
    ++count;
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace tolvin
