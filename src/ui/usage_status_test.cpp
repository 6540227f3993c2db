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
  // The share is worked out from the tokens, so a test picks its band through `tokens` alone:
  // 110,000 gives exactly 50 %, 198,000 gives 90 %.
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
  // Default figures have no plan and no session; the missing plan shows as "None".
  StatusFigures no_plan;
  no_plan.limit = 44'000;
  StatusFigures idle = no_plan;
  idle.plan = "max20";
  idle.limit = 800'000;
  // Besides the bands, the cases fix the rounding and the edges: a burn rate of 1,234.5 shows as
  // 1,234, a rate of exactly 1,000 still gets the warning sign rather than the fire, and a share
  // above 100 % is shown as it is.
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
  // 72 minutes left carry no colour codes at all, which also checks that an empty colour adds no
  // RESET.
  EXPECT_EQ(format_status_line(active_figures(92'620, 600, minutes(72)), berlin(), true),
            "🐺 Max5 " + std::string(GREEN) + "42.1% 92,620/220,000" + reset + " · ⚠️ " +
                YELLOW + "600" + reset + "/min · Reset 17:00 (1h 12m)");
  // One step past two edges: 1,001 a minute is red where 600 was yellow, and 29 minutes fall
  // within the last half hour.
  EXPECT_EQ(format_status_line(active_figures(198'000, 1001, minutes(29)), berlin(), true),
            "🐺 Max5 " + std::string(RED) + "90.0% 198,000/220,000" + reset + " · 🔥 " + RED +
                "1,001" + reset + "/min · Reset 17:00 (" + YELLOW + "0h 29m" + reset + ")");
  // Exactly 50 % is already yellow. The 59 seconds print as "0h 0m" and take the most urgent
  // colour, red and blinking.
  EXPECT_EQ(
      format_status_line(active_figures(110'000, 0, std::chrono::seconds(59)), berlin(), true),
      "🐺 Max5 " + std::string(YELLOW) + "50.0% 110,000/220,000" + reset + " · ✓ " + GREEN + "0" +
          reset + "/min · Reset 17:00 (" + RED + BLINK + "0h 0m" + reset + ")");
}

TEST(UsageStatusLine, AbsurdFiguresAreCutToEightyColumns) {
  // 3e24 tokens give a share of 22 digits before the point and a token count of 25 digits with 8
  // commas, which together with the rest exceed 80 columns.
  const std::string line =
      format_status_line(active_figures(3e24, 10'000, minutes(100)), berlin(), true);
  EXPECT_LE(get_display_width(line), STATUS_MAX_COLUMNS) << line;
  EXPECT_TRUE(line.ends_with("…"));
  // Colour was asked for, so this shows that the cut line was built again without it.
  EXPECT_EQ(line.find(ESC), std::string::npos);
  // rfind from position 0 tests for a prefix. Only 15 digits are compared, about as many as a
  // double holds reliably.
  EXPECT_EQ(line.rfind("🐺 Max5 136363636363636", 0), 0u) << line;
}

TEST(UsageStatusJson, SameFiguresOnOneLine) {
  // The 30 extra seconds show that the JSON keeps what the line's minutes drop: 72 * 60 + 30 =
  // 4350. The reset at 15:00 UTC becomes 17:00 with the summer offset.
  EXPECT_EQ(
      format_status_json(active_figures(92'620.4, 1'234.56, minutes(72) + std::chrono::seconds(30)),
                         berlin()),
      R"({"plan":"max5","limit":220000,"tokens":92620,"percent":42.1,)"
      R"("burn_rate_per_minute":1234.6,"reset_at":"2025-06-15T17:00:00+02:00",)"
      R"("seconds_left":4350,"active":true,"official":null,"implied_limit":null})");
  StatusFigures none;
  none.limit = 44'000;
  EXPECT_EQ(format_status_json(none, berlin()),
            R"({"plan":null,"limit":44000,"tokens":0,"percent":0.0,"burn_rate_per_minute":0.0,)"
            R"("reset_at":null,"seconds_left":null,"active":false,"official":null,)"
            R"("implied_limit":null})");
  // Winter time gives the winter offset.
  StatusFigures winter = active_figures(1, 0, minutes(10));
  winter.reset = utc("2025-01-15T14:00:00");
  EXPECT_NE(format_status_json(winter, berlin()).find(R"("reset_at":"2025-01-15T15:00:00+01:00")"),
            std::string::npos);
}

TEST(UsageStatusFigures, WithoutSessionOnlyThePlan) {
  // The clock is fixed and the analyzer gets no session, so the result depends on the plan choice
  // alone.
  const FixedClock clock(utc("2025-06-15T12:30:00"));
  MemoryDebugLog log;
  UsageAnalyzer analyzer({}, clock, log);
  const StatusFigures unknown = status_figures(PlanChoice{}, nullptr, analyzer, clock);
  EXPECT_EQ(unknown.plan, std::nullopt);
  // Without a known plan there is still a limit to measure against, so `limit` is set even where
  // `plan` is empty.
  EXPECT_EQ(unknown.limit, 44'000);
  EXPECT_FALSE(unknown.active);
  EXPECT_EQ(status_figures(PlanChoice{"max20"}, nullptr, analyzer, clock).limit, 800'000);
}

// The provider's figures as a status bar gets them: 42 % of the five-hour
// window resetting at 16:00 Berlin time, 18 % of the week.
OfficialReading provider_reading(bool seven_day = true) {
  // This window resets at 16:00 Berlin time, the session of active_figures at 17:00, so a line
  // that mixed up the two would fail. The 18.4 likewise tells the rounded share of the line from
  // the exact one in the JSON.
  OfficialReading reading;
  reading.read_at = utc("2025-06-15T12:30:00");
  reading.figures.five_hour = OfficialWindow{42.0, utc("2025-06-15T14:00:00")};
  if (seven_day) reading.figures.seven_day = OfficialWindow{18.4, utc("2025-06-18T09:00:00")};
  reading.window_tokens = 80'000;
  return reading;
}

// Short of the limit, neither share reads as 100.
TEST(UsageStatusLine, SharesShortOf100NeverRead100) {
  StatusFigures f = active_figures(219'900, 0, minutes(72));
  f.official = provider_reading();
  f.official->figures.five_hour->used_percentage = 99.95;
  const std::string line = format_status_line(f, berlin(), false, 200);
  EXPECT_TRUE(
      line.starts_with("🐺 Offiziell 5h 99% Reset 16:00 · 7d 18% · Mi 11:00 │ Max5 99.9% 219,900/"))
      << line;
}

TEST(UsageStatusLine, ProvidersFiguresLeadAndTheEstimateGivesWayToFit) {
  StatusFigures f = active_figures(92'620.4, 1'234.5, minutes(72));
  f.official = provider_reading();
  struct Case {
    int columns;
    std::string line;
  };
  const std::string lead = "🐺 Offiziell 5h 42% Reset 16:00 · 7d 18% · Mi 11:00 │ ";
  const Case cases[] = {
      {200, lead + "Max5 42.1% 92,620/220,000 · 🔥 1,234/min · Reset 17:00 (1h 12m)"},
      {120, lead + "Max5 42.1% 92,620/220,000 · 🔥 1,234/min · Reset 17:00 (1h 12m)"},
      {110, lead + "Max5 42.1% 92,620/220,000 · 🔥 1,234/min · Reset 17:00"},
      {100, lead + "Max5 42.1% 92,620/220,000 · 🔥 1,234/min"},
      {80, lead + "Max5 42.1% · 🔥 1,234/min"},
      {64, lead + "Max5 42.1%"},
      {60, "🐺 Offiziell 5h 42% Reset 16:00 · 7d 18% │ Max5 42.1%"},
      {45, "🐺 Offiziell 5h 42% Reset 16:00 · 7d 18%"},
      {35, "🐺 Offiziell 5h 42% Reset 16:00"},
      {20, "🐺 Offiziell 5h 42%…"},
  };
  for (const Case& c : cases) {
    const std::string line = format_status_line(f, berlin(), false, c.columns);
    EXPECT_EQ(line, c.line) << c.columns;
    EXPECT_LE(get_display_width(line), c.columns);
  }
  // Coloured, the shares take the dashboard's bands; the width is the same.
  const std::string coloured = format_status_line(f, berlin(), true, 80);
  EXPECT_EQ(strip_ansi(coloured), lead + "Max5 42.1% · 🔥 1,234/min");
  EXPECT_NE(coloured.find(std::string(GREEN) + "42%" + RESET), std::string::npos);

  // Without a session, and with the week alone.
  StatusFigures idle;
  idle.plan = "max20";
  idle.limit = 800'000;
  idle.official = provider_reading(false);
  EXPECT_EQ(format_status_line(idle, berlin(), false, 80),
            "🐺 Offiziell 5h 42% Reset 16:00 │ Max20 · Keine aktive Session");
  idle.official->figures.five_hour.reset();
  idle.official->figures.seven_day = OfficialWindow{91.0, utc("2025-06-18T09:00:00")};
  EXPECT_EQ(format_status_line(idle, berlin(), false, 80),
            "🐺 Offiziell 7d 91% · Mi 11:00 │ Max20 · Keine aktive Session");
  // The width of COLUMNS counts only with the provider's figures.
  EXPECT_EQ(format_status_line(active_figures(1, 0, minutes(72)), berlin(), false, 20),
            "🐺 Max5 0.0% 1/220,000 · ✓ 0/min · Reset 17:00 (1h 12m)");
}

// Without figures handed in: the share carried forward from a reading ten
// minutes old, 42 % then and 60 % now; the week from 18.4 % to 20 %.
OfficialNow carried_forward() {
  const OfficialReading reading = provider_reading();
  OfficialNow now;
  now.five_hour = {
      *reading.figures.five_hour, reading.read_at, 60.0, true, 100'000, 42'000, 60'000};
  now.seven_day = {*reading.figures.seven_day, reading.read_at, 20.0, true, 5e6, 920'000, 1e6};
  now.age = minutes(10);
  return now;
}

TEST(UsageStatusLine, WithoutInputTheShareCarriedForwardLeads) {
  StatusFigures f = active_figures(92'620.4, 1'234.5, minutes(72));
  EXPECT_EQ(format_status_line(f, berlin(), false, 120),
            "🐺 Max5 42.1% 92,620/220,000 · 🔥 1,234/min · Reset 17:00 (1h 12m)");
  f.official_now = carried_forward();
  const std::string lead = "🐺 Offiziell 5h ≈60% Reset 16:00 · 7d ≈20% · Mi 11:00 │ ";
  EXPECT_EQ(format_status_line(f, berlin(), false, 120),
            lead + "Max5 42.1% 92,620/220,000 · 🔥 1,234/min · Reset 17:00 (1h 12m)");
  EXPECT_EQ(format_status_line(f, berlin(), false, 80), lead + "Max5 42.1%");
  const std::string coloured = format_status_line(f, berlin(), true, 80);
  EXPECT_NE(coloured.find("≈" + std::string(YELLOW) + "60%" + RESET), std::string::npos)
      << coloured;
  // A reading younger than a minute shows as read, and a week past its
  // reading's half hour too.
  f.official_now->five_hour.percentage = 42;
  f.official_now->five_hour.carried = false;
  f.official_now->seven_day->percentage = 18.4;
  f.official_now->seven_day->carried = false;
  EXPECT_EQ(format_status_line(f, berlin(), false, 80),
            "🐺 Offiziell 5h 42% Reset 16:00 · 7d 18% · Mi 11:00 │ Max5 42.1% · 🔥 1,234/min");
}

TEST(UsageStatusLine, ColumnsFromTheEnvironment) {
  EXPECT_EQ(status_columns(std::nullopt), 80);
  EXPECT_EQ(status_columns("120"), 120);
  // In order: nothing to parse, zero, a negative number, digits with something after them, and no
  // digits.
  for (const char* refused : {"", "0", "-5", "12x", "abc"}) {
    EXPECT_EQ(status_columns(refused), 80) << refused;
  }
}

TEST(UsageStatusJson, ProvidersFiguresAndTheImpliedLimit) {
  StatusFigures f = active_figures(92'620.4, 1'234.56, minutes(72));
  f.official = provider_reading();
  f.implied_limit = 190'476.19;
  const std::string json = format_status_json(f, berlin());
  EXPECT_TRUE(json.ends_with(R"("active":true,"official":{"five_hour":{"used_percentage":42,)"
                             R"("resets_at":"2025-06-15T16:00:00+02:00","now_percentage":42.0},)"
                             R"("seven_day":{"used_percentage":18.4,)"
                             R"("resets_at":"2025-06-18T11:00:00+02:00","now_percentage":18.4},)"
                             R"("read_at":"2025-06-15T14:30:00+02:00","age_seconds":0},)"
                             R"("implied_limit":190476})"))
      << json;
  f.official->figures.seven_day.reset();
  f.implied_limit.reset();
  EXPECT_TRUE(format_status_json(f, berlin())
                  .ends_with(R"("seven_day":null,)"
                             R"("read_at":"2025-06-15T14:30:00+02:00","age_seconds":0},)"
                             R"("implied_limit":null})"));

  // Carried forward, without figures handed in.
  f.official.reset();
  f.official_now = carried_forward();
  f.implied_limit = 100'000;
  const std::string carried = format_status_json(f, berlin());
  EXPECT_TRUE(carried.ends_with(R"("official":{"five_hour":{"used_percentage":42,)"
                                R"("resets_at":"2025-06-15T16:00:00+02:00","now_percentage":60.0},)"
                                R"("seven_day":{"used_percentage":18.4,)"
                                R"("resets_at":"2025-06-18T11:00:00+02:00","now_percentage":20.0},)"
                                R"("read_at":"2025-06-15T14:30:00+02:00","age_seconds":600},)"
                                R"("implied_limit":100000})"))
      << carried;
  f.official_now->seven_day.reset();
  EXPECT_NE(format_status_json(f, berlin()).find(R"("seven_day":null,"read_at")"),
            std::string::npos);
}

}  // namespace
}  // namespace quarsmith
