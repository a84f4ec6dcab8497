// One state-pump step: apply an Upsert, decide, store the decision, build the
// snapshot and serialise it as the window would receive it.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "discord/client/discord_client.h"
#include "state/state_pump.h"

namespace {

using namespace tolvin;

class SerialisingHandle final : public AppHandle {
 public:
  explicit SerialisingHandle(AppState& state) : state_(state) {}
  AppState& state() override { return state_; }
  void emit(std::string_view, const nlohmann::json& payload) override {
    std::string text = compact_json(payload);
    benchmark::DoNotOptimize(text.data());
  }

 private:
  AppState& state_;
};

MediaSession player(int i, std::uint64_t now) {
  MediaSession s;
  s.session_id = "org.mpris.MediaPlayer2.player" + std::to_string(i);
  s.source_name = "Player " + std::to_string(i);
  s.title = "A fairly ordinary track title";
  s.artist = "Some Artist";
  s.album = "Some Album";
  s.local_artwork_url = "data:image/png;base64," + std::string(2048, 'A');
  s.duration_ms = 240000;
  s.position_ms = 60000;
  s.position_updated_at = now;
  s.playback_state = i == 0 ? PlaybackState::Playing : PlaybackState::Paused;
  s.metadata_timestamp = now;
  s.capabilities = {true, true, true, true, true, true, false};
  return s;
}

void BM_StatePumpStep(benchmark::State& bench) {
  const int sessions = static_cast<int>(bench.range(0));
  const std::uint64_t now = 1'700'000'000'000;
  AppState state(Settings{}, std::make_shared<DiscordClient>(""));
  SerialisingHandle app(state);
  for (int i = 0; i < sessions; ++i) state_pump_step(app, MediaUpdateUpsert{player(i, now)}, now);

  // Messages are made ahead in batches, so building them is not timed.
  std::vector<MediaUpdate> batch;
  std::size_t used = 0;
  int next = 0;
  for (auto _ : bench) {
    if (used == batch.size()) {
      bench.PauseTiming();
      batch.clear();
      for (int i = 0; i < 256; ++i, next = (next + 1) % sessions) batch.push_back(MediaUpdateUpsert{player(next, now)});
      used = 0;
      bench.ResumeTiming();
    }
    state_pump_step(app, std::move(batch[used++]), now);
  }
}
BENCHMARK(BM_StatePumpStep)->Arg(1)->Arg(10)->Arg(100);

}  // namespace
