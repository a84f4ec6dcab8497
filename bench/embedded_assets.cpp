// Serving the page: one path lookup in the slot table, and decompressing a
// whole asset from its brotli stream (done on every request).

#include <benchmark/benchmark.h>

#include "platform/desktop/assets.h"

namespace {

std::string_view largest_asset() {
  std::string_view best;
  std::size_t best_size = 0;
  for (auto path : tolvin::platform::asset_paths()) {
    auto bytes = tolvin::platform::get_asset(path);
    if (bytes && bytes->size() > best_size) {
      best_size = bytes->size();
      best = path;
    }
  }
  return best;
}

void BM_LookupMissingPath(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tolvin::platform::get_asset("/assets/not-there.js"));
}
BENCHMARK(BM_LookupMissingPath);

void BM_ServeIndex(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tolvin::platform::get_asset("/index.html"));
}
BENCHMARK(BM_ServeIndex);

void BM_ServeLargestAsset(benchmark::State& state) {
  auto path = largest_asset();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto asset = tolvin::platform::get_asset(path);
    bytes += asset ? asset->size() : 0;
    benchmark::DoNotOptimize(asset);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(std::string(path));
}
BENCHMARK(BM_ServeLargestAsset)->Unit(benchmark::kMicrosecond);

}  // namespace
