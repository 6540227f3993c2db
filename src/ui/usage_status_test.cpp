#include "ui/usage_status.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include "core/sessions/analyzer.h"
#include "doubles/fixed_clock.h"
#include "doubles/memory_debug_log.h"
#include "test_support.h"
#include "ui/ansi.h"
#include "ui/box_helper.h"

namespace quarsmith {
namespace {

using std::chrono::minutes;
using testing::utc;

const LocalZone& berlin() {
  return testing::berlin_zone();
}

// An active max5 session resetting at 17:00 Berlin time (15:00 UTC).
StatusFigures active_figures(double tokens, double burn_rate, Microseconds left) {
  StatusFigures f;
  f.plan = "max5";
  f.limit = 220'000;
  f.active = true;
  f.tokens = tokens;
  f.percent = tokens / 220'000 * 100;
  f.burn_rate = burn_rate;
  f.reset = utc("2025-06-15T15:00:00");
  f.time_left = left;
  return f;
}

TEST(UsageStatusLine, ShowsTheDashboardsFiguresAndRounding) {
  struct Case {
    StatusFigures figures;
    std::string line;
  };
  StatusFigures no_plan;
  no_plan.limit = 44'000;
  StatusFigures idle = no_plan;
  idle.plan = "max20";
  idle.limit = 800'000;
  const Case cases[] = {
      {active_figures(92'620.4, 1'234.5, minutes(72)),
       "🐺 Max5 42.1% 92,620/220,000 · 🔥 1,234/min · Reset 17:00 (1h 12m)"},
      // Bands use the unrounded share: 49.99 % shows as 50.0 % yet stays green.
      {active_figures(109'978, 500, minutes(300)),
       "🐺 Max5 50.0% 109,978/220,000 · ✓ 500/min · Reset 17:00 (5h 0m)"},
      {active_figures(231'000, 1000, minutes(2)),
       "🐺 Max5 105.0% 231,000/220,000 · ⚠️ 1,000/min · Reset 17:00 (0h 2m)"},
      {active_figures(0, 0, minutes(0)), "🐺 Max5 0.0% 0/220,000 · ✓ 0/min · Reset 17:00 (0h 0m)"},
      {idle, "🐺 Max20 · Keine aktive Session"},
      {no_plan, "🐺 None · Keine aktive Session"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_status_line(c.figures, berlin(), false), c.line);
  }
}

TEST(UsageStatusLine, ColoursFollowTheDashboardsBands) {
  const std::string reset = RESET;
  EXPECT_EQ(format_status_line(active_figures(92'620, 600, minutes(72)), berlin(), true),
            "🐺 Max5 " + std::string(GREEN) + "42.1% 92,620/220,000" + reset + " · ⚠️ " +
                YELLOW + "600" + reset + "/min · Reset 17:00 (1h 12m)");
  EXPECT_EQ(format_status_line(active_figures(198'000, 1001, minutes(29)), berlin(), true),
            "🐺 Max5 " + std::string(RED) + "90.0% 198,000/220,000" + reset + " · 🔥 " + RED +
                "1,001" + reset + "/min · Reset 17:00 (" + YELLOW + "0h 29m" + reset + ")");
  EXPECT_EQ(
      format_status_line(active_figures(110'000, 0, std::chrono::seconds(59)), berlin(), true),
      "🐺 Max5 " + std::string(YELLOW) + "50.0% 110,000/220,000" + reset + " · ✓ " + GREEN + "0" +
          reset + "/min · Reset 17:00 (" + RED + BLINK + "0h 0m" + reset + ")");
}

TEST(UsageStatusLine, AbsurdFiguresAreCutToEightyColumns) {
  const std::string line =
      format_status_line(active_figures(3e24, 10'000, minutes(100)), berlin(), true);
  EXPECT_LE(get_display_width(line), STATUS_MAX_COLUMNS) << line;
  EXPECT_TRUE(line.ends_with("…"));
  EXPECT_EQ(line.find(ESC), std::string::npos);
  EXPECT_EQ(line.rfind("🐺 Max5 136363636363636", 0), 0u) << line;
}

TEST(UsageStatusJson, SameFiguresOnOneLine) {
  EXPECT_EQ(
      format_status_json(active_figures(92'620.4, 1'234.56, minutes(72) + std::chrono::seconds(30)),
                         berlin()),
      R"({"plan":"max5","limit":220000,"tokens":92620,"percent":42.1,)"
      R"("burn_rate_per_minute":1234.6,"reset_at":"2025-06-15T17:00:00+02:00",)"
      R"("seconds_left":4350,"active":true})");
  StatusFigures none;
  none.limit = 44'000;
  EXPECT_EQ(format_status_json(none, berlin()),
            R"({"plan":null,"limit":44000,"tokens":0,"percent":0.0,"burn_rate_per_minute":0.0,)"
            R"("reset_at":null,"seconds_left":null,"active":false})");
  // Winter time gives the winter offset.
  StatusFigures winter = active_figures(1, 0, minutes(10));
  winter.reset = utc("2025-01-15T14:00:00");
  EXPECT_NE(format_status_json(winter, berlin()).find(R"("reset_at":"2025-01-15T15:00:00+01:00")"),
            std::string::npos);
}

TEST(UsageStatusFigures, WithoutSessionOnlyThePlan) {
  const FixedClock clock(utc("2025-06-15T12:30:00"));
  MemoryDebugLog log;
  UsageAnalyzer analyzer({}, clock, log);
  const StatusFigures unknown = status_figures(PlanChoice{}, nullptr, analyzer, clock);
  EXPECT_EQ(unknown.plan, std::nullopt);
  EXPECT_EQ(unknown.limit, 44'000);
  EXPECT_FALSE(unknown.active);
  EXPECT_EQ(status_figures(PlanChoice{"max20"}, nullptr, analyzer, clock).limit, 800'000);
}

}  // namespace
}  // namespace quarsmith
