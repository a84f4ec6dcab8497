/*
 * Tests the guards of the logging facade. With no back end the level is Off, and the TP_LOG macros
 * neither evaluate nor format their arguments. With a LogCapture, records above its level are
 * dropped before formatting. A second back end is refused, and ending a capture puts the level
 * back to Off.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include "lib/diagnostics_logger.h"
#include "support/log_capture.h"

namespace {

// Counts how often the facade turns it into text.
struct Observed {
  // Points at a counter that the formatter below increments on each conversion.
  int* conversions;
};

}  // namespace

// Formats every Observed as the fixed text "observed" and counts the call, so captured lines stay
// comparable while formatting work is counted.
template <>
struct fmt::formatter<Observed> : fmt::formatter<std::string_view> {
  auto format(const Observed& o, format_context& ctx) const {
    ++*o.conversions;
    return fmt::formatter<std::string_view>::format("observed", ctx);
  }
};

namespace tolvin {
namespace {

using testing::LogCapture;

// evaluated staying 0 shows that even the argument expression is skipped, not only its formatting.
TEST(LogFacade, NothingIsFormattedWithoutABackEnd) {
  ASSERT_EQ(max_log_level(), LevelFilter::Off);
  int conversions = 0;
  int evaluated = 0;
  auto argument = [&] {
    ++evaluated;
    return Observed{&conversions};
  };
  TP_LOG_ERROR("t", "{}", argument());
  TP_LOG_DEBUG("t", "{}", argument());
  EXPECT_EQ(conversions, 0);
  EXPECT_EQ(evaluated, 0);
}

// At Debug, the debug record is formatted once and the trace record not at all. After Warn, the
// info record is dropped unformatted, and the warn record keeps its full target in the line.
TEST(LogFacade, RecordsAboveTheMaximumLevelAreNeverFormatted) {
  LogCapture capture(LevelFilter::Debug);
  int conversions = 0;
  TP_LOG_DEBUG("tolvin_player_lib", "a {}", Observed{&conversions});
  TP_LOG_TRACE("tolvin_player_lib", "b {}", Observed{&conversions});
  EXPECT_EQ(conversions, 1);
  capture.set_level(LevelFilter::Warn);
  TP_LOG_INFO("tolvin_player_lib", "c {}", Observed{&conversions});
  TP_LOG_WARN("tolvin_player_lib::ext_server", "d {}", 5);
  EXPECT_EQ(conversions, 1);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"DEBUG tolvin_player_lib: a observed",
                                                        "WARN tolvin_player_lib::ext_server: d 5"}));
}

// The refused logger is built on an empty UniqueFd; install_log_backend returns false and the
// capture keeps getting records.
TEST(LogFacade, ASecondBackEndIsRefusedAndTheFirstKeepsReceiving) {
  LogCapture capture;
  EXPECT_FALSE(install_log_backend(std::make_unique<DiagnosticsLogger>(platform::UniqueFd{})));
  TP_LOG_INFO("t", "still here");
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"INFO t: still here"});
}

TEST(LogFacade, CaptureEndsWithTheLevelBackAtOff) {
  { LogCapture capture; }
  EXPECT_EQ(max_log_level(), LevelFilter::Off);
}

}  // namespace
}  // namespace tolvin
