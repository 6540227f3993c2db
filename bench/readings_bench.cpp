// A full readings file, as a status line without input and each dashboard
// refresh after a new reading meet it: decoded, then carried forward to now.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/store/official_now.h"
#include "core/store/official_readings.h"

namespace quarsmith {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

const UtcTime kNow = UtcTime{std::chrono::sys_days{std::chrono::year{2025} / 10 / 31}} + hours(18);

// One reading a minute back from five minutes ago, each of the window then
// running, all of one week.
std::vector<OfficialReading> full_file_readings() {
  std::vector<OfficialReading> readings;
  const UtcTime newest = kNow - minutes(5);
  for (std::size_t i = READINGS_KEPT_MAX; i-- > 0;) {
    OfficialReading reading;
    reading.read_at = newest - minutes(i);
    const auto window = std::chrono::floor<hours>(reading.read_at);
    reading.figures.five_hour =
        OfficialWindow{20.0 + static_cast<double>(i % 50), window + hours(3)};
    reading.figures.seven_day = OfficialWindow{30.0, newest + hours(80)};
    reading.window_tokens = 200'000.0 + static_cast<double>(i % 50) * 10'000.5;
    reading.week_tokens = 3e6 + static_cast<double>(i);
    readings.push_back(reading);
  }
  return readings;
}

void BM_DecodeFullReadingsFile(benchmark::State& state) {
  const std::string text = encode_readings(full_file_readings());
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode_readings(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeFullReadingsFile)->Unit(benchmark::kMicrosecond);

// What a status line without input decodes of the same file.
void BM_DecodeRecentReadings(benchmark::State& state) {
  const std::string text = encode_readings(full_file_readings());
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode_recent_readings(text, kNow, READINGS_FOR_NOW));
  }
}
BENCHMARK(BM_DecodeRecentReadings)->Unit(benchmark::kMicrosecond);

void BM_OfficialNowOverAFullFile(benchmark::State& state) {
  const std::vector<OfficialReading> readings = full_file_readings();
  const TokensSince tokens = [](UtcTime) { return 400'000.0; };
  for (auto _ : state) {
    benchmark::DoNotOptimize(official_now(readings, kNow, tokens));
  }
}
BENCHMARK(BM_OfficialNowOverAFullFile)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarsmith

BENCHMARK_MAIN();
