// One polling pass of the media adapter over 1, 4 and 16 fake MPRIS players
// on a private session bus, with their covers already cached; and over 4
// real mpv players (each with the full set of properties that mpv-mpris
// offers, no cover), the case of the program playing in the background.
//
// The wall-clock figures move with the load of the machine; the instructions
// of the timed passes alone do not:
//   valgrind --tool=callgrind --toggle-collect='*timed_pass*'
//     bench_media_adapter --benchmark_filter=BM_PollingPassMpv
// and divide the total by the calls of timed_pass that callgrind_annotate lists.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "../tests/adapters/child_process.h"
#include "../tests/adapters/fake_player.h"
#include "../tests/adapters/private_bus.h"
#include "adapters/windows_smtc/media_adapter.h"

namespace {

using namespace tolvin;

// Apart, so that a profiler can count the timed passes alone.
[[gnu::noinline]] void timed_pass(platform::SessionManager& manager, Sender<MediaUpdate>& tx,
                                  std::set<std::string>& previous) {
  adapters::windows_smtc::polling_pass(manager, tx, previous);
}

// A session manager with the update channel that its passes fill.
struct PassRig {
  explicit PassRig(platform::SessionManager& m) : manager(m) {}

  void pass() { adapters::windows_smtc::polling_pass(manager, tx, previous); }
  // The number of updates the passes sent since the last drain.
  std::size_t drain() {
    std::size_t n = 0;
    while (rx.try_recv().status == RecvStatus::Ok) ++n;
    return n;
  }
  // Times the passes, and counts what each sends and asks of the bus.
  void measure(benchmark::State& state) {
    const auto calls_before = manager.bus_calls();
    std::size_t sessions = 0;
    for (auto _ : state) {
      timed_pass(manager, tx, previous);
      sessions += drain();
    }
    const double passes = static_cast<double>(state.iterations());
    const double calls = static_cast<double>(manager.bus_calls() - calls_before);
    state.counters["sessions_per_pass"] = static_cast<double>(sessions) / passes;
    state.counters["bus_calls_per_pass"] = calls / passes;
    state.counters["bus_calls_per_session"] = calls / static_cast<double>(sessions);
  }

  platform::SessionManager& manager;
  std::pair<Sender<MediaUpdate>, Receiver<MediaUpdate>> channel_ends = channel<MediaUpdate>();
  Sender<MediaUpdate>& tx = channel_ends.first;
  Receiver<MediaUpdate>& rx = channel_ends.second;
  std::set<std::string> previous;
};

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
  PassRig rig(*manager.value());

  // The first pass reads the covers into the cache.
  rig.pass();
  if (rig.drain() != static_cast<std::size_t>(players_count)) {
    state.SkipWithError("not every player was read");
    return;
  }

  rig.measure(state);

  players.clear();
}

constexpr const char* kMprisPlugin = "/usr/lib/mpv-mpris/mpris.so";

bool run_tool(const std::vector<std::string>& argv) {
  testing::ChildProcess tool(argv, false, {}, /*discard_stderr=*/true);
  auto status = tool.wait_exit(std::chrono::seconds(60));
  return status && *status == 0;
}

void BM_PollingPassMpv(benchmark::State& state) {
  const auto players_count = static_cast<std::size_t>(state.range(0));
  testing::PrivateBus bus;
  const auto dir = bus.dir();
  const auto wav = (dir / "tone.wav").string();
  if (!std::filesystem::exists(kMprisPlugin) ||
      !run_tool({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "30", "sine", "440", "vol", "0.3"})) {
    state.SkipWithError("mpv, its MPRIS plugin or sox is missing");
    return;
  }
  std::filesystem::create_directories(dir / "home");
  const std::vector<std::string> env{"HOME=" + (dir / "home").string(),
                                     "XDG_CONFIG_HOME=" + (dir / "home/.config").string()};
  std::vector<std::unique_ptr<testing::ChildProcess>> players;
  for (std::size_t i = 0; i < players_count; ++i) {
    auto mp3 = (dir / ("t" + std::to_string(i) + ".mp3")).string();
    if (!run_tool({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, "-metadata",
                   "title=Bench Track " + std::to_string(i), "-metadata", "artist=Bench Artist " + std::to_string(i),
                   "-metadata", "album=Bench Album", mp3})) {
      state.SkipWithError("ffmpeg cannot make the test track");
      return;
    }
    players.push_back(std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{"mpv", "--no-config", std::string("--script=") + kMprisPlugin, "--no-video",
                                 "--idle=no", "--loop", "--ao=null", "--no-terminal", mp3},
        false, env, /*discard_stderr=*/true));
  }

  auto manager = platform::request_session_manager();
  if (!manager) {
    state.SkipWithError(manager.error().c_str());
    return;
  }
  PassRig rig(*manager.value());
  // Until every player is on the bus and read.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    rig.pass();
    if (rig.drain() == players_count) break;
    if (std::chrono::steady_clock::now() > deadline) {
      state.SkipWithError("not every mpv player appeared");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  rig.measure(state);
}

BENCHMARK(BM_PollingPassMpv)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_PollingPass)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
