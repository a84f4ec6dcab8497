// One polling pass of the media adapter over 1, 4 and 16 fake MPRIS players
// on a private session bus, with their covers already cached.

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../tests/adapters/fake_player.h"
#include "../tests/adapters/private_bus.h"
#include "adapters/windows_smtc/media_adapter.h"

namespace {

using namespace tolvin;

void BM_PollingPass(benchmark::State& state) {
  const auto players_count = static_cast<int>(state.range(0));
  testing::PrivateBus bus;

  // A 32 KiB cover per player.
  auto cover = bus.dir() / "cover.png";
  std::ofstream(cover, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(32 * 1024 - 8, 'p');

  std::vector<std::unique_ptr<testing::FakePlayer>> players;
  for (int i = 0; i < players_count; ++i) {
    testing::FakePlayerState st;
    st.title = "Track " + std::to_string(i);
    st.art_url = "file://" + cover.string();
    players.push_back(std::make_unique<testing::FakePlayer>("bench.p" + std::to_string(i), st));
  }

  auto manager = platform::request_session_manager();
  if (!manager) {
    state.SkipWithError(manager.error().c_str());
    return;
  }
  auto& m = *manager.value();
  auto [tx, rx] = channel<MediaUpdate>();
  std::set<std::string> previous;
  auto drain = [&rx = rx] {
    std::size_t n = 0;
    while (rx.try_recv().status == RecvStatus::Ok) ++n;
    return n;
  };

  // The first pass reads the covers into the cache.
  adapters::windows_smtc::polling_pass(m, tx, previous);
  if (drain() != static_cast<std::size_t>(players_count)) {
    state.SkipWithError("not every player was read");
    return;
  }

  const auto calls_before = m.bus_calls();
  std::size_t sessions = 0;
  for (auto _ : state) {
    adapters::windows_smtc::polling_pass(m, tx, previous);
    sessions += drain();
  }
  const double passes = static_cast<double>(state.iterations());
  const double calls = static_cast<double>(m.bus_calls() - calls_before);
  state.counters["sessions_per_pass"] = static_cast<double>(sessions) / passes;
  state.counters["bus_calls_per_pass"] = calls / passes;
  state.counters["bus_calls_per_session"] = calls / static_cast<double>(sessions);

  players.clear();
}

BENCHMARK(BM_PollingPass)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
