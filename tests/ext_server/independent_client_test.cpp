/*
 * Runs a separate python3 WebSocket client against a live BridgeServer and checks both sides: the
 * replies the child prints, and the one player update that reaches the server's channel.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "bridge_harness.h"
#include "child_process.h"

namespace tolvin::testing {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

TEST_F(BridgeTest, IndependentClientAuthenticatesPingsAndReportsAPlayer) {
  // Skips the test, rather than failing it, when the interpreter is absent.
  if (!std::filesystem::exists(kPython)) GTEST_SKIP() << "needs " << kPython << " with python3-websockets";
  BridgeServer server;
  auto outcome = run_child({kPython, TOLVIN_SOURCE_DIR "/tests/ext_server/ws_client.py",
                            std::to_string(server.port), "secret-token"},
                           std::chrono::seconds(40));
  ASSERT_TRUE(outcome.finished) << outcome.output;
  EXPECT_EQ(outcome.exit_code, 0) << outcome.output;
  // Expected order: the auth reply, the text pong, then a line noting that a pong frame arrived.
  EXPECT_EQ(outcome.output, "{\"type\":\"ok\"}\n{\"type\":\"pong\"}\npong frame\n");

  auto got = server.rx.recv_timeout(std::chrono::seconds(10));
  ASSERT_EQ(got.status, RecvStatus::Ok);
  auto* upsert = std::get_if<MediaUpdateUpsert>(&*got.value);
  ASSERT_NE(upsert, nullptr);
  const MediaSession& s = upsert->session;
  // The session id is the source name, taken from the reported host, prefixed with ext:.
  EXPECT_EQ(s.session_id, "ext:Яндекс Музыка");
  EXPECT_EQ(s.title, "Трек");
  EXPECT_EQ(s.artist, "Группа");
  EXPECT_EQ(s.duration_ms, 180000u);
  EXPECT_EQ(s.position_ms, 42000u);
  EXPECT_EQ(s.playback_state, PlaybackState::Playing);
  EXPECT_EQ(s.track_url, "https://music.yandex.ru/album/1/track/2");
  EXPECT_TRUE(s.capabilities.track_url);
}

}  // namespace
}  // namespace tolvin::testing
