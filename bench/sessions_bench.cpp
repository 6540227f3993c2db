// Organizing a heavy user's month: 200,000 entries over 30 days, the load of
// every dashboard refresh.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/analyzer.h"
#include "core/sessions.h"
#include "utils/clock.h"
#include "utils/debug_log.h"

namespace quarsmith {
namespace {

using std::chrono::days;
using std::chrono::hours;

constexpr std::size_t kEntries = 200'000;
constexpr int kFiles = 40;
const UtcTime kNow = UtcTime{std::chrono::sys_days{std::chrono::year{2025} / 10 / 31}} + hours(18);

// Entries as the reader hands them over: file after file, each file in time
// order, all files spread over the same 30 days (the October change day
// included). Fixed seed, so every run measures the same input.
std::vector<UsageEntry> heavy_month() {
  std::mt19937_64 random(20251031);
  const UtcTime first = kNow - days(30);
  const auto span_us = std::chrono::duration_cast<Microseconds>(days(30)).count();
  std::uniform_int_distribution<std::int64_t> when(0, span_us - 1);
  std::uniform_int_distribution<std::int64_t> tokens(1, 4000);
  const ModelType models[] = {ModelType::SONNET_4, ModelType::SONNET_4, ModelType::OPUS_4,
                              ModelType::HAIKU_4};

  std::vector<UsageEntry> entries;
  entries.reserve(kEntries);
  for (int file = 0; file < kFiles; ++file) {
    std::vector<std::int64_t> offsets(kEntries / kFiles);
    for (auto& offset : offsets) offset = when(random);
    std::sort(offsets.begin(), offsets.end());
    for (const std::int64_t offset : offsets) {
      const std::size_t n = entries.size();
      entries.push_back(UsageEntry{
          Instant::from_utc(first + Microseconds(offset)), models[n % 4],
          TokenCount{tokens(random), tokens(random), tokens(random) * 10, tokens(random)},
          n % 3 == 0 ? std::optional<double>(0.0123) : std::nullopt,
          "req_011CQ" + std::to_string(10'000'000'000 + n), "msg_01Xb" + std::to_string(n)});
    }
  }
  return entries;
}

const std::vector<UsageEntry>& month() {
  static const std::vector<UsageEntry> entries = heavy_month();
  return entries;
}

// The caller hands its list over (moves it in). Copying the input and freeing
// the previous result are not measured.
void BM_OrganizeSessions(benchmark::State& state) {
  const FixedClock clock(kNow);
  std::optional<SessionManager> manager;
  std::vector<UsageEntry> entries;
  for (auto _ : state) {
    state.PauseTiming();
    manager.reset();
    entries = month();
    manager.emplace(5, clock);
    state.ResumeTiming();
    benchmark::DoNotOptimize(manager->organize_sessions(std::move(entries)).size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}
BENCHMARK(BM_OrganizeSessions)->Unit(benchmark::kMillisecond);

// The caller keeps its list, so the organizer works on a copy.
void BM_OrganizeSessionsFromCopy(benchmark::State& state) {
  const FixedClock clock(kNow);
  for (auto _ : state) {
    SessionManager manager(5, clock);
    benchmark::DoNotOptimize(manager.organize_sessions(month()).size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEntries));
}
BENCHMARK(BM_OrganizeSessionsFromCopy)->Unit(benchmark::kMillisecond);

// What one screen asks of the analyzer: four look-backs and one pause scan.
void BM_ScreenAnalysis(benchmark::State& state) {
  const FixedClock clock(kNow);
  SessionManager manager(5, clock);
  const std::vector<Session> sessions = manager.organize_sessions(month());
  MemoryDebugLog log;
  UsageAnalyzer analyzer({}, clock, log);
  analyzer.analyze_sessions(sessions);
  for (auto _ : state) {
    for (const int hours_back : {1, 2, 6, 12}) {
      benchmark::DoNotOptimize(analyzer.calculate_burn_rate_with_pauses(hours_back));
    }
    benchmark::DoNotOptimize(analyzer.detect_pauses(1));
  }
}
BENCHMARK(BM_ScreenAnalysis)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarsmith

BENCHMARK_MAIN();
