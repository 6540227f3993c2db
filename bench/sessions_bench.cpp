// Organizing a heavy user's month: 200,000 entries over 30 days, the load of
// every dashboard refresh.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/sessions/analyzer.h"
#include "core/sessions/sessions.h"
#include "doubles/fixed_clock.h"
#include "doubles/memory_debug_log.h"
#include "heavy_month.h"

namespace quarsmith {
namespace {

using std::chrono::days;
using std::chrono::hours;

const UtcTime kNow = UtcTime{std::chrono::sys_days{std::chrono::year{2025} / 10 / 31}} + hours(18);

const std::vector<UsageEntry>& month() {
  static const std::vector<UsageEntry> entries = bench::heavy_month(kNow);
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
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * month().size()));
}
BENCHMARK(BM_OrganizeSessions)->Unit(benchmark::kMillisecond);

// The caller keeps its list, so the organizer works on a copy.
void BM_OrganizeSessionsFromCopy(benchmark::State& state) {
  const FixedClock clock(kNow);
  for (auto _ : state) {
    SessionManager manager(5, clock);
    benchmark::DoNotOptimize(manager.organize_sessions(month()).size());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * month().size()));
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
