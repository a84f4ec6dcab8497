// The artwork service's hot path: the state pump calls resolve_artwork about
// once a second per player, nearly always for a track whose answers are
// already cached.

#include <benchmark/benchmark.h>

#include "artwork/artwork_types.h"
#include "artwork/base64.h"
#include "artwork/catalogue_lookup.h"
#include "artwork/resolve_artwork.h"
#include "artwork/title_match.h"
#include "platform/unicode.h"
#include "state/app_state.h"

namespace tolvin {
namespace {

MediaSession sample_session() {
  MediaSession s;
  s.session_id = "org.mpris.MediaPlayer2.player";
  s.source_name = "Player";
  s.title = "Midnight City (Official Video) feat. Someone";
  s.artist = "M83";
  s.album = "Hurry Up, We're Dreaming";
  s.duration_ms = 243000;
  s.position_ms = 12000;
  s.playback_state = PlaybackState::Playing;
  s.capabilities.title = s.capabilities.artist = s.capabilities.album = true;
  return s;
}

// A cover of 48 KiB as its data URL, as the download would have made it.
std::string sample_data_url() {
  std::string bytes(48 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 256);
  return "data:image/jpeg;base64," + base64_encode(bytes);
}

void BM_ResolveArtworkCached(benchmark::State& bench) {
  AppState state(Settings{}, nullptr);
  MediaSession session = sample_session();
  const std::string cover = "https://is1-ssl.mzstatic.com/image/thumb/600x600bb.jpg";
  state.lookup_cache.insert(unicode::to_lower(build_search_query(*session.artist, *session.title)),
                            CoverHit{cover, "https://music.apple.com/track/1"});
  state.local_artwork_cache.insert(cover, sample_data_url());
  for (auto _ : bench) {
    // Every new decision carries the session as its source sent it.
    state.decision.set(SessionDecision{clone_session(session), {session.session_id}});
    resolve_artwork(state);
  }
  if (state.decision.get()->active->artwork_url != cover) bench.SkipWithError("not enriched from the caches");
}
BENCHMARK(BM_ResolveArtworkCached);

void BM_ResolveArtworkNothingToAdd(benchmark::State& bench) {
  AppState state(Settings{}, nullptr);
  MediaSession session = sample_session();
  session.artwork_url = "https://i.ytimg.com/vi/x/hqdefault.jpg";
  session.local_artwork_url = sample_data_url();
  state.decision.set(SessionDecision{session, {session.session_id}});
  for (auto _ : bench) resolve_artwork(state);
}
BENCHMARK(BM_ResolveArtworkNothingToAdd);

void BM_TitlesMatch(benchmark::State& bench) {
  const std::pair<const char*, const char*> pairs[] = {
      {"Midnight City (Official Video) feat. Someone", "Midnight City"},
      {"Bohemian Rhapsody - Remastered 2011", "Bohemian Rhapsody"},
      {"Smells Like Teen Spirit | Nirvana Official", "Smells Like Teen Spirit (Remastered)"},
      {"Кино - Группа крови", "Группа крови"},
      {"Blinding Lights", "Save Your Tears"},
  };
  std::size_t i = 0;
  for (auto _ : bench) {
    const auto& [a, b] = pairs[i++ % std::size(pairs)];
    benchmark::DoNotOptimize(titles_match(a, b));
  }
}
BENCHMARK(BM_TitlesMatch);

// Memory: the download cache after 256 different covers of the largest size
// a download keeps (2 MiB, so a data URL of about 2.8 MB each).
void BM_CoverCacheAfterLargestCovers(benchmark::State& bench) {
  const std::string url = "data:image/jpeg;base64," + std::string((MAX_COVER_BYTES + 2) / 3 * 4, 'A');
  std::size_t entries = 0;
  for (auto _ : bench) {
    AppState state(Settings{}, nullptr);
    for (int i = 0; i < 256; ++i)
      state.local_artwork_cache.insert("https://is1-ssl.mzstatic.com/" + std::to_string(i) + ".jpg", url);
    entries = state.local_artwork_cache.size();
  }
  bench.counters["entries"] = static_cast<double>(entries);
  bench.counters["MB_held"] = static_cast<double>(entries * url.size()) / 1e6;
}
BENCHMARK(BM_CoverCacheAfterLargestCovers)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvin
