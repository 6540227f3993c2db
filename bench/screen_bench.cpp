// Building one dashboard screen for a heavy user's month: 200,000 entries over
// 30 days, a busy active session, every panel drawn. The screen is rebuilt
// every refresh, right after the analyzer was re-fed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/sessions/analyzer.h"
#include "core/sessions/sessions.h"
#include "doubles/fixed_clock.h"
#include "doubles/memory_debug_log.h"
#include "heavy_month.h"
#include "ui/display_state.h"
#include "ui/screen.h"
#include "ui/theme.h"
#include "utils/local_zone.h"

namespace quarsmith {
namespace {

using std::chrono::days;
using std::chrono::hours;

// 19:00 in Berlin: the 16:00 window is three hours old.
const UtcTime kNow = UtcTime{std::chrono::sys_days{std::chrono::year{2025} / 10 / 31}} + hours(18);

// A dashboard after one refresh cycle over the heavy month.
struct HeavyDashboard {
  FixedClock clock{kNow};
  MemoryDebugLog log;
  SessionManager manager{5, clock};
  UsageAnalyzer analyzer{AnalyzerSettings{}, clock, log};
  DisplayState state;
  // What the program uses, so the cost of asking the C library is measured.
  ProcessLocalZone local_zone;

  HeavyDashboard() {
    state.current_sessions = manager.organize_sessions(bench::heavy_month(kNow));
    analyzer.analyze_sessions(state.current_sessions.list());
    state.current_tokens = manager.get_active_session()->weighted_tokens();
    state.detected_plan = "max20";
    state.max_tokens = 800'000;
  }

  ScreenContext context(TerminalSize terminal) {
    return ScreenContext{.clock = clock,
                         .terminal = terminal,
                         .local_zone = &local_zone,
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
    heavy.analyzer.analyze_sessions(heavy.state.current_sessions.list());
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

// The screen in each theme, which composes it in its own colours as it goes:
// against BM_ScreenRepeated/50, what a theme costs (nothing, by design).
void BM_ScreenInTheme(benchmark::State& state) {
  HeavyDashboard& heavy = dashboard();
  ScreenContext context = heavy.context({80, 50});
  context.settings.theme = static_cast<Theme>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(create_layout_simple(heavy.state, context));
  }
}
BENCHMARK(BM_ScreenInTheme)
    ->Arg(static_cast<int>(Theme::MATRIX))
    ->Arg(static_cast<int>(Theme::MINIMAL))
    ->ArgName("theme")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarsmith

BENCHMARK_MAIN();
