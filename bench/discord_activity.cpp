// The work the presence thread does every second: build the activity, compare
// it with the last one published and, when it changed, frame it.

#include <benchmark/benchmark.h>

#include "discord/activity/activity.h"
#include "discord/client/discord_client.h"

namespace {

using namespace tolvin;

MediaSession sample_session() {
  MediaSession s;
  s.session_id = "spotify";
  s.source_name = "Spotify";
  std::string title;
  // 150 copies of a two-byte UTF-8 character give a title of 150 characters but 300 bytes.
  for (int i = 0; i < 150; ++i) title += "ж";
  s.title = title;
  s.artist = "Исполнитель";
  s.artwork_url = "https://i.scdn.co/image/ab67616d0000b273aaaaaaaaaaaaaaaaaaaa";
  s.track_url = "https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC";
  s.playback_state = PlaybackState::Playing;
  s.duration_ms = 200'000;
  s.position_ms = 50'000;
  s.position_updated_at = 1'700'000'000'000;
  return s;
}

void BM_BuildActivity(benchmark::State& state) {
  MediaSession s = sample_session();
  for (auto _ : state) benchmark::DoNotOptimize(build_activity(s, 1'700'000'001'000));
}
BENCHMARK(BM_BuildActivity);

void BM_ActivityUnchanged(benchmark::State& state) {
  MediaSession s = sample_session();
  // The two activities come from the same session and differ only in the time they were built (one
  // second apart), so the loop times activity_unchanged on one realistic pair.
  auto a = *build_activity(s, 1'700'000'001'000);
  auto b = *build_activity(s, 1'700'000'002'000);
  for (auto _ : state) benchmark::DoNotOptimize(activity_unchanged(a, b));
}
BENCHMARK(BM_ActivityUnchanged);

// Every write reports all its bytes as sent and every read returns zero bytes, so the benchmark
// measures the framing work of write_frame without any real I/O.
class NullEndpoint final : public DiscordEndpoint {
 public:
  void set_deadline(Instant) override {}
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    return Result<std::size_t>::ok(bytes.size());
  }
  Result<std::size_t> read_some(std::span<std::uint8_t>) override { return Result<std::size_t>::ok(0); }
  void abort() override {}
};

void BM_WriteSetActivityFrame(benchmark::State& state) {
  auto activity = *build_activity(sample_session(), 1'700'000'001'000);
  // The SET_ACTIVITY message, with its activity, pid and nonce, is built once outside the loop, so
  // only write_frame itself is timed.
  nlohmann::json msg = {{"args", {{"activity", activity}, {"pid", 4242}}},
                        {"cmd", "SET_ACTIVITY"},
                        {"nonce", make_nonce()}};
  NullEndpoint pipe;
  for (auto _ : state) benchmark::DoNotOptimize(write_frame(pipe, Opcode::Frame, msg));
}
BENCHMARK(BM_WriteSetActivityFrame);

}  // namespace
