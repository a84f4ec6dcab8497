// The adapter against a real player: mpv with its MPRIS plugin.

#include <gtest/gtest.h>

#include <filesystem>

#include "adapter_harness.h"

namespace tolvin::testing {
namespace {

// Where the MPRIS plugin is expected; the test is skipped when it is missing.
constexpr const char* kMprisPlugin = "/usr/lib/mpv-mpris/mpris.so";

// Runs a tool to its end, at most 60 s.
void run_tool(const std::vector<std::string>& argv) {
  ChildProcess tool(argv);
  // An empty status means the tool did not exit within 60 s.
  auto status = tool.wait_exit(std::chrono::seconds(60));
  ASSERT_TRUE(status) << argv[0] << " did not finish";
  ASSERT_EQ(*status, 0) << argv[0] << " failed";
}

TEST(MpvEndToEnd, SessionIsReportedAndPlayPausePausesIt) {
  PrivateBus bus;
  auto wav = (bus.dir() / "tone.wav").string();
  auto mp3 = (bus.dir() / "tone.mp3").string();
  // sox makes a 10 s, 440 Hz stereo sine, and ffmpeg turns it into an MP3 carrying the tags the
  // assertions check.
  ASSERT_NO_FATAL_FAILURE(run_tool({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "10", "sine", "440", "vol", "0.3"}));
  ASSERT_NO_FATAL_FAILURE(run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, "-metadata",
                                    "title=Test Tone", "-metadata", "artist=Tolvin Tester", "-metadata",
                                    "album=Signals", mp3}));

  // The harness starts before mpv, so it sees the player appear.
  AdapterHarness adapter(std::chrono::seconds(1));  // the program's own period
  std::filesystem::create_directories(bus.dir() / "home");
  std::unique_ptr<ChildProcess> mpv;
  if (!std::filesystem::exists(kMprisPlugin)) GTEST_SKIP() << "mpv cannot start here: " << kMprisPlugin << " is missing";
  try {
    // --loop keeps the track playing and --ao=null needs no sound device; HOME and XDG_CONFIG_HOME
    // point into the temporary folder, so no user configuration is read.
    mpv = std::make_unique<ChildProcess>(
        std::vector<std::string>{"mpv", "--no-config", std::string("--script=") + kMprisPlugin, "--no-video",
                                 "--idle=no", "--loop", "--ao=null", "--no-terminal", mp3},
        false,
        std::vector<std::string>{"HOME=" + (bus.dir() / "home").string(),
                                 "XDG_CONFIG_HOME=" + (bus.dir() / "home/.config").string()});
  } catch (const std::exception& e) {
    GTEST_SKIP() << "mpv cannot start here: " << e.what();
  }

  auto playing = adapter.upsert_of(
      "mpv!mpv",
      [](const MediaSession& s) {
        return s.title == "Test Tone" && s.duration_ms && s.playback_state == PlaybackState::Playing;
      },
      std::chrono::seconds(20));
  // This tells a player that never started apart from a session that was never reported; only the
  // first case is skipped.
  if (!playing && !mpv->running()) GTEST_SKIP() << "mpv cannot start here: it exited at once";
  ASSERT_TRUE(playing) << "mpv's session did not reach the update channel";
  EXPECT_EQ(playing->source_name, "mpv");
  EXPECT_EQ(playing->artist, "Tolvin Tester");
  EXPECT_EQ(playing->album, "Signals");
  // The 10 s tone must be reported as between 9'900 and 10'200 ms.
  EXPECT_GE(*playing->duration_ms, 9'900u);
  EXPECT_LE(*playing->duration_ms, 10'200u);
  EXPECT_TRUE(playing->position_ms);
  EXPECT_TRUE(playing->capabilities.duration);

  auto answer = adapter.control("mpv!mpv", MediaAction::PlayPause);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->has_value()) << answer->error();
  EXPECT_TRUE(answer->value());
  EXPECT_TRUE(adapter.upsert_of(
      "mpv!mpv", [](const MediaSession& s) { return s.playback_state == PlaybackState::Paused; },
      std::chrono::seconds(10)))
      << "mpv did not pause";

  // Stopping mpv ends its bus connection, so its session must be removed.
  mpv->stop();
  EXPECT_TRUE(adapter.removed("mpv!mpv"));
}

}  // namespace
}  // namespace tolvin::testing
