// One state-pump step: apply an Upsert, decide, store the decision, resolve
// the artwork (the catalogue's answer already cached, as after the first
// message of a track) and build the snapshot and serialise it as the shown
// window receives it; or, for the hidden window, leave the snapshot unmade.
//
// Instructions of the timed steps alone (the wall clock moves with the load):
//   valgrind --tool=callgrind --toggle-collect='tolvin::state_pump_step*'
//     bench_state_pump --benchmark_filter=BM_StatePumpStepHidden/4/2048

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "artwork/title_match.h"
#include "common/json_text.h"
#include "discord/client/discord_client.h"
#include "platform/unicode.h"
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

// A hidden window keeps the newest maker of a state event and runs none.
class HoldingHandle final : public AppHandle {
 public:
  explicit HoldingHandle(AppState& state) : state_(state) {}
  AppState& state() override { return state_; }
  void emit(std::string_view, const nlohmann::json&) override {}
  void emit_state(std::string_view, std::function<nlohmann::json()> make) override { held_ = std::move(make); }

 private:
  AppState& state_;
  std::function<nlohmann::json()> held_;
};

constexpr const char* kTitle = "A fairly ordinary track title";
constexpr const char* kArtist = "Some Artist";

// A cover of 2 KiB, or as large as the cover beside an album's files often is.
constexpr std::int64_t kSmallCover = 2048;
constexpr std::int64_t kAlbumCover = 400 * 1024;

MediaSession player(int i, std::uint64_t now, std::size_t cover_bytes) {
  MediaSession s;
  s.session_id = "org.mpris.MediaPlayer2.player" + std::to_string(i);
  s.source_name = "Player " + std::to_string(i);
  s.title = kTitle;
  s.artist = kArtist;
  s.album = "Some Album";
  s.local_artwork_url = "data:image/png;base64," + std::string(cover_bytes, 'A');
  s.duration_ms = 240000;
  s.position_ms = 60000;
  s.position_updated_at = now;
  s.playback_state = i == 0 ? PlaybackState::Playing : PlaybackState::Paused;
  s.metadata_timestamp = now;
  s.capabilities = {true, true, true, true, true, true, false};
  return s;
}

template <typename Handle>
void step_bench(benchmark::State& bench, std::size_t cover_bytes) {
  const int sessions = static_cast<int>(bench.range(0));
  const std::uint64_t now = 1'700'000'000'000;
  AppState state(Settings{}, std::make_shared<DiscordClient>(""));
  // The catalogues found nothing for the track: no search is made here.
  state.lookup_cache.insert(unicode::to_lower(build_search_query(kArtist, kTitle)), std::nullopt);
  Handle app(state);
  for (int i = 0; i < sessions; ++i) state_pump_step(app, MediaUpdateUpsert{player(i, now, cover_bytes)}, now);

  // Messages are made ahead in batches, so building them is not timed.
  std::vector<MediaUpdate> batch;
  std::size_t used = 0;
  int next = 0;
  for (auto _ : bench) {
    if (used == batch.size()) {
      bench.PauseTiming();
      batch.clear();
      for (int i = 0; i < 64; ++i, next = (next + 1) % sessions)
        batch.push_back(MediaUpdateUpsert{player(next, now, cover_bytes)});
      used = 0;
      bench.ResumeTiming();
    }
    state_pump_step(app, std::move(batch[used++]), now);
  }
}
void BM_StatePumpStep(benchmark::State& bench) { step_bench<SerialisingHandle>(bench, kSmallCover); }
// Sessions, cover bytes.
void BM_StatePumpStepHidden(benchmark::State& bench) {
  step_bench<HoldingHandle>(bench, static_cast<std::size_t>(bench.range(1)));
}

BENCHMARK(BM_StatePumpStep)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_StatePumpStepHidden)->Args({4, kSmallCover})->Args({4, kAlbumCover});

}  // namespace
