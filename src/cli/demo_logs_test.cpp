#include "cli/demo_logs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/read/tracker.h"
#include "doubles/map_environment.h"
#include "test_support.h"
#include "ui/panels.h"
#include "ui/screen_test_support.h"

namespace quarsmith {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::Dashboard;
using testing::TempDir;
using testing::utc;

// What the demo's first screen rests on, read back through the log reader as
// the dashboard reads it.
struct DemoScreen {
  bool active = false;
  double tokens = 0;
  double burn_rate = 0;
  bool pause_shown = false;
};

DemoScreen demo_screen(const TempDir& dir, UtcTime now) {
  const MapEnvironment env;
  TokenTracker tracker(dir.path(), env);
  Dashboard dashboard(now);
  dashboard.load(tracker.load_all_entries(Instant::from_utc(now - hours(24 * 30))), "max20");
  DemoScreen shown;
  const Session* active = dashboard.manager.get_active_session();
  if (active == nullptr) return shown;
  shown.active = true;
  shown.tokens = dashboard.state.current_tokens;
  // The screen first, as the dashboard does: the analyzer keeps the rate it
  // found for a minute, whatever look-back asks next.
  shown.pause_shown = dashboard.screen().find("Pausen erkannt") != std::string::npos;
  shown.burn_rate =
      choose_burn_rate(dashboard.analyzer, *active, dashboard.clock).tokens_per_minute;
  return shown;
}

void write_history(const TempDir& dir, UtcTime now) {
  std::filesystem::create_directories(demo_log_file(dir.path()).parent_path());
  std::ofstream out(demo_log_file(dir.path()), std::ios::trunc);
  for (const std::string& line : demo_history(now)) out << line << '\n';
}

// Every few minutes of a winter day, a summer day and both change days, and
// the first seconds and minutes after every window start, where a window
// cannot hold a break yet.
std::vector<UtcTime> demo_starts() {
  std::vector<UtcTime> starts;
  for (const char* day : {"2025-01-15", "2025-06-15", "2025-03-30", "2025-10-26"}) {
    const UtcTime midnight = utc(std::string(day) + "T00:00:00");
    for (auto t = midnight; t < midnight + hours(24); t += minutes(17) + seconds(13)) {
      starts.push_back(t);
    }
  }
  for (const char* window : {"2025-01-15T06:00:00", "2025-06-15T10:00:00", "2025-06-15T14:00:00",
                             "2025-03-30T01:00:00", "2025-10-26T00:00:00", "2025-10-26T01:00:00"}) {
    for (const Microseconds after :
         {Microseconds(0), Microseconds(seconds(1)), Microseconds(seconds(59)),
          Microseconds(minutes(1)), Microseconds(minutes(11) + seconds(59)),
          Microseconds(minutes(12)), Microseconds(hours(4) - seconds(1))}) {
      starts.push_back(utc(window) + after);
    }
  }
  return starts;
}

TEST(DemoLogs, FirstScreenShowsARunningSessionAtAnyTimeOfDay) {
  TempDir dir;
  for (const UtcTime now : demo_starts()) {
    write_history(dir, now);
    const DemoScreen shown = demo_screen(dir, now);
    const std::string when = format_instant(Instant::from_utc(now));
    EXPECT_TRUE(shown.active) << when;
    EXPECT_GT(shown.tokens, 0.5 * 800'000) << when;  // past the first band of the bar
    EXPECT_LT(shown.tokens, 0.6 * 800'000) << when;
    EXPECT_GT(shown.burn_rate, 0) << when;
    EXPECT_TRUE(shown.pause_shown) << when;
  }
}

TEST(DemoLogs, LiveLinesRaiseTheCurrentSession) {
  TempDir dir;
  const UtcTime start = utc("2025-06-15T11:23:00");
  write_history(dir, start);
  const double before = demo_screen(dir, start).tokens;
  {
    std::ofstream out(demo_log_file(dir.path()), std::ios::app);
    for (std::uint64_t serial = 0; serial < 20; ++serial) {
      out << demo_live_line(start + seconds(3) * (serial + 1), serial) << '\n';
    }
  }
  const DemoScreen after = demo_screen(dir, start + minutes(1));
  EXPECT_TRUE(after.active);
  // 20 Sonnet lines of 6 input and 80 to 240 output tokens each.
  EXPECT_GE(after.tokens - before, 20 * 86);
  EXPECT_LE(after.tokens - before, 20 * 246);
  EXPECT_TRUE(after.pause_shown);
}

}  // namespace
}  // namespace quarsmith
