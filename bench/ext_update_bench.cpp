// Cost of one bridge "update" message from its text to the session record.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "ext_server/update_message.h"

namespace {

// The title has spaces around it and positionMs is fractional, so the parser handles both of these
// cases on every run.
const std::string kMessage = R"({"type":"update","payload":{"host":"music.youtube.com",
  "title":"  Some Song Title (Remastered 2011)  ","artist":"Some Artist","album":"Some Album",
  "artworkUrl":"https://lh3.googleusercontent.com/abcdefghijklmnopqrstuvwxyz=w544-h544",
  "trackUrl":"https://music.youtube.com/watch?v=dQw4w9WgXcQ","durationMs":213000,
  "positionMs":61234.5,"playing":true}})";

// The text is parsed once outside the loop, so only parse_update_payload is timed here.
void BM_ParseUpdatePayload(benchmark::State& state) {
  auto message = nlohmann::json::parse(kMessage);
  const auto& payload = message["payload"];
  for (auto _ : state) benchmark::DoNotOptimize(tolvin::parse_update_payload(payload));
}
BENCHMARK(BM_ParseUpdatePayload);

void BM_UpdateMessageFromText(benchmark::State& state) {
  auto [tx, rx] = tolvin::channel<tolvin::MediaUpdate>();
  std::optional<std::string> last;
  for (auto _ : state) {
    // Parsing without a callback and with exceptions off means bad text yields a discarded value
    // instead of throwing.
    auto message = nlohmann::json::parse(kMessage, nullptr, false);
    // `last` is carried from one iteration to the next, and each sent update is drained so the
    // channel does not grow during the run.
    benchmark::DoNotOptimize(tolvin::apply_update_message(message, "127.0.0.1:1", tx, last));
    (void)rx.try_recv();
  }
}
BENCHMARK(BM_UpdateMessageFromText);

}  // namespace
