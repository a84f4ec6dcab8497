// The activity built once per presence tick from the active session.

#include <benchmark/benchmark.h>

#include "discord/activity/activity.h"

namespace {

using namespace tolvin;

// The title and artist are Cyrillic, so each character takes two bytes in UTF-8, and the title is
// much longer than the other fields.
void BM_BuildActivity(benchmark::State& bench) {
  const std::uint64_t now = 1'700'000'000'000;
  MediaSession s;
  s.session_id = "ext:YouTube Music";
  s.source_name = "YouTube Music";
  s.title = "Название трека, которое длиннее обычного и требует подсчёта символов";
  s.artist = "Исполнитель";
  s.artwork_url = "https://lh3.googleusercontent.com/some/cover=w544-h544";
  s.track_url = "https://music.youtube.com/watch?v=abcdefghijk";
  s.duration_ms = 215000;
  s.position_ms = 42000;
  // The position was last reported 1.5 s before `now`, so some playback time has passed since that
  // report.
  s.position_updated_at = now - 1500;
  s.playback_state = PlaybackState::Playing;
  s.metadata_timestamp = now;
  for (auto _ : bench) {
    auto activity = build_activity(s, now);
    benchmark::DoNotOptimize(activity);
  }
}
BENCHMARK(BM_BuildActivity);

}  // namespace
