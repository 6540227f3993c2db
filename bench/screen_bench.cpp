// Building one dashboard screen for a heavy user's month: 200,000 entries over
// 30 days, a busy active session, every panel drawn. The screen is rebuilt
// every refresh, right after the analyzer was re-fed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/analyzer.h"
#include "core/sessions.h"
#include "ui/display_state.h"
#include "ui/screen.h"
#include "utils/clock.h"
#include "utils/debug_log.h"

namespace quarsmith {
namespace {

using std::chrono::days;
using std::chrono::hours;

constexpr std::size_t kEntries = 200'000;
// 19:00 in Berlin: the 16:00 window is three hours old.
const UtcTime kNow = UtcTime{std::chrono::sys_days{std::chrono::year{2025} / 10 / 31}} + hours(18);

// Entries spread over 30 days in time order, with a fixed seed; every tenth
// one is an Opus call and every third one states its cost.
std::vector<UsageEntry> heavy_month() {
  std::mt19937_64 random(20251031);
  const UtcTime first = kNow - days(30);
  const auto span_us = std::chrono::duration_cast<Microseconds>(days(30)).count();
  std::uniform_int_distribution<std::int64_t> when(0, span_us - 1);
  std::uniform_int_distribution<std::int64_t> tokens(1, 400);
  std::vector<std::int64_t> offsets(kEntries);
  for (auto& offset : offsets) offset = when(random);
  std::sort(offsets.begin(), offsets.end());

  std::vector<UsageEntry> entries;
  entries.reserve(kEntries);
  for (const std::int64_t offset : offsets) {
    const std::size_t n = entries.size();
    entries.push_back(UsageEntry{Instant::from_utc(first + Microseconds(offset)),
                                 n % 10 == 0 ? ModelType::OPUS_4 : ModelType::SONNET_4,
                                 TokenCount{tokens(random), tokens(random)},
                                 n % 3 == 0 ? std::optional<double>(0.0123) : std::nullopt,
                                 std::nullopt, std::nullopt});
  }
  return entries;
}

// A dashboard after one refresh cycle over the heavy month.
struct HeavyDashboard {
  FixedClock clock{kNow};
  MemoryDebugLog log;
  SessionManager manager{5, clock};
  UsageAnalyzer analyzer{AnalyzerSettings{}, clock, log};
  DisplayState state;

  HeavyDashboard() {
    state.current_sessions = manager.organize_sessions(heavy_month());
    analyzer.analyze_sessions(state.current_sessions);
    state.current_tokens = manager.get_active_session()->weighted_tokens();
    state.detected_plan = "max20";
    state.max_tokens = 800'000;
  }

  ScreenContext context(TerminalSize terminal) {
    return ScreenContext{.clock = clock,
                         .terminal = terminal,
                         .local_zone = &locate_time_zone("Europe/Berlin"),
                         .analyzer = analyzer,
                         .session_manager = manager,
                         .debug_log = log};
  }
};

HeavyDashboard& dashboard() {
  static HeavyDashboard heavy;
  return heavy;
}

// As in the dashboard loop: the refresh cycle has just re-fed the analyzer,
// so its one-minute cache is empty. Re-feeding is not measured.
void BM_ScreenAfterRefresh(benchmark::State& state) {
  HeavyDashboard& heavy = dashboard();
  const ScreenContext context = heavy.context({80, 50});
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    heavy.analyzer.analyze_sessions(heavy.state.current_sessions);
    state.ResumeTiming();
    const std::string screen = create_layout_simple(heavy.state, context);
    bytes = screen.size();
    benchmark::DoNotOptimize(screen.data());
  }
  state.counters["screen_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScreenAfterRefresh)->Unit(benchmark::kMicrosecond);

// Screens built again within the minute reuse the analyzer's cached rate.
void BM_ScreenRepeated(benchmark::State& state) {
  HeavyDashboard& heavy = dashboard();
  const ScreenContext context = heavy.context({80, static_cast<int>(state.range(0))});
  for (auto _ : state) {
    benchmark::DoNotOptimize(create_layout_simple(heavy.state, context));
  }
}
BENCHMARK(BM_ScreenRepeated)->Arg(50)->Arg(30)->Arg(24)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarsmith

BENCHMARK_MAIN();
