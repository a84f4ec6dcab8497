// What keeping every diagnostics record on one line costs per record: the
// escaping pass over target and message that the log back end makes.

#include <benchmark/benchmark.h>

#include <string>

#include "lib/log_line_escape.h"

namespace tolvin {
namespace {

void escape(benchmark::State& bench, const std::string& message) {
  for (auto _ : bench) benchmark::DoNotOptimize(escape_log_text(message));
  bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * message.size()));
}

void BM_EscapeAsciiRecord(benchmark::State& bench) {
  escape(bench, "cover lookup: found for Daft Punk / One More Time (Radio Edit) feat. Romanthony");
}
BENCHMARK(BM_EscapeAsciiRecord);

void BM_EscapeCyrillicRecord(benchmark::State& bench) {
  escape(bench, "cover lookup: not found for Кино / Группа крови (Ремастер 2019) — концертная запись");
}
BENCHMARK(BM_EscapeCyrillicRecord);

void BM_EscapeRecordWithBreaks(benchmark::State& bench) {
  escape(bench, "discord answered: {\n  \"code\": 4000,\n  \"message\": \"Invalid Client ID\"\r\n}\n");
}
BENCHMARK(BM_EscapeRecordWithBreaks);

}  // namespace
}  // namespace tolvin
