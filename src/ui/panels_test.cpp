/*
 * Renders the dashboard at fixed instants and checks what appears on it. A test loads usage
 * entries into a Dashboard, may then overwrite the clock, the terminal size or a state field, and
 * reads the result through screen() or line_with, which renders anew on each call. The golden
 * tests compare a whole screen; the others pick one line by a marker and look for text, colour
 * codes and widths in it. Overrides of state belong after load, because load itself fills in the
 * token count.
 */
#include "ui/panels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/screen_test_support.h"
#include "ui/screen_text.h"

namespace quarsmith {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::Dashboard;
using testing::expect_golden;
using testing::terminal_columns;
using testing::usage;
using testing::utc;
using testing::visible;

// 15 June 2025 is in summer time (+02:00): the 07:00 window runs from 05:00
// to 10:00 UTC, 07:00 to 12:00 on the local (Berlin) clock.
UtcTime at(std::string_view hh_mm_ss) {
  // Takes only the time of day, in UTC; a fraction such as "05:45:00.25" passes through as well.
  return utc("2025-06-15T" + std::string(hh_mm_ss));
}

// Earlier sessions: two before this week, three within it.
std::vector<UsageEntry> with_history(std::vector<UsageEntry> today) {
  // These are appended behind today's entries, so the list is not in time order. Each carries
  // 3,500 tokens that must stay out of the current window's count.
  for (const char* when : {"2025-06-01T09:00:00", "2025-06-03T15:30:00", "2025-06-10T06:00:00",
                           "2025-06-12T11:20:00", "2025-06-14T19:30:00"}) {
    today.push_back(usage(utc(when), 3000, 500));
  }
  return today;
}

// Returns the first line that contains the marker, so a marker such as "%" depends on the order of
// the panels. A miss yields a readable sentence instead of an empty string: a failed expectation
// then names the marker, and a test can compare against it to prove that a line is absent.
std::string line_with(Dashboard& dashboard, std::string_view marker) {
  for (const std::string& line : dashboard.lines()) {
    if (line.find(marker) != std::string::npos) return line;
  }
  return "(no line with " + std::string(marker) + ")";
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

TEST(Panels, GoldenUsageAtExactly50Percent) {
  Dashboard dashboard(at("08:00:00"));
  // 7,000 + 6,000 + 5,000 + 4,000 makes 22,000 tokens, exactly half of the 44,000 allowance.
  dashboard.load(
      with_history({usage(at("05:10:00"), 6000, 1000), usage(at("05:15:00"), 5000, 1000),
                    usage(at("07:40:00"), 4000, 1000), usage(at("07:45:00"), 3000, 1000)}));
  ASSERT_EQ(dashboard.state.current_tokens, 22'000);
  expect_golden("panels_usage_50", dashboard.screen());
}

// Every gap is a pause, so no look-back yields a rate, and the last half
// hour holds a single entry: no usage to project.
TEST(Panels, GoldenUsageAtExactly90PercentWithoutBurnRate) {
  Dashboard dashboard(at("08:00:00"));
  // 72,000 + 72,000 raw tokens at the Opus weight of 5 make 720,000, which is 90 % of the 800,000
  // allowance of max20.
  dashboard.load(with_history({usage(at("05:10:00"), 60'000, 12'000, ModelType::OPUS_4),
                               usage(at("07:40:00"), 50'000, 22'000, ModelType::OPUS_4)}),
                 "max20");
  ASSERT_EQ(dashboard.state.current_tokens, 720'000);
  expect_golden("panels_usage_90_no_burn", dashboard.screen());
}

TEST(Panels, GoldenOverTheLimit) {
  Dashboard dashboard(at("08:00:00"));
  // 25,000 + 11,000 + 10,200 makes 46,200 tokens, and 46,200 / 44,000 is 105 %.
  dashboard.load(
      with_history({usage(at("05:10:00"), 20'000, 5000), usage(at("05:15:00"), 10'000, 1000),
                    usage(at("07:45:00"), 8000, 2200)}));
  ASSERT_EQ(dashboard.state.current_tokens, 46'200);
  expect_golden("panels_usage_105", dashboard.screen());
}

// A session started within the hour with one 25-minute break: the
// pause-adjusted rate of the 1-hour look-back.
std::vector<UsageEntry> hot_start() {
  // The break lies between 05:05 and 05:30. Two entries fall on each side of it, so there is
  // activity to measure before and after the pause.
  return with_history({usage(at("05:01:00"), 20'000, 5000), usage(at("05:05:00"), 20'000, 5000),
                       usage(at("05:30:00"), 30'000, 10'000), usage(at("05:40:00"), 15'000, 0)});
}

TEST(Panels, GoldenBurnRateOver1000WithPauses) {
  Dashboard dashboard(at("05:50:00"));
  dashboard.load(hot_start(), "max5");
  expect_golden("panels_burn_over_1000_pauses", dashboard.screen());
}

// The status follows the exact percentage while the printed figure is rounded: 21,999.99 of 44,000
// shows as 50.0 % and still counts as below 50. One cell stands for two percent and fractions are
// dropped, so 49.95 % gives 24 cells and 120 % gives 60.
TEST(TokenLevel, BandsUseTheUnroundedPercentageAndBarsAreNotClamped) {
  const struct {
    double tokens;
    const char* status;
    const char* cell;
    int cells;
    const char* shown;
    // Width of the whole row on the terminal. A bar of more than 50 cells makes the row wider
    // instead of being cut off.
    int columns;
  } cases[] = {
      {21'980.0, "OPTIMAL ", "█", 24, " 50.0%", 68},   // 49.95 %
      {21'999.99, "OPTIMAL ", "█", 24, " 50.0%", 68},  // just below 50 %
      {39'599.99, "WARNUNG ", "▓", 44, " 90.0%", 68},  // just below 90 %
      {52'800.0, "KRITISCH", "▓", 60, "120.0%", 76},
  };
  for (const auto& c : cases) {
    Dashboard dashboard(at("08:00:00"));
    dashboard.load(with_history({usage(at("05:10:00"), 1000, 0)}));
    // Written after load, which would otherwise replace it with the sum of the entries.
    dashboard.state.current_tokens = c.tokens;
    EXPECT_TRUE(contains(line_with(dashboard, "TOKEN-LEVEL"), c.status)) << c.tokens;
    // The first line with a percent sign is the token bar; the status checked above stands on the
    // line with the heading.
    const std::string bar = line_with(dashboard, "%");
    std::string cells;
    for (int i = 0; i < c.cells; ++i) cells += c.cell;
    // The character after the filled cells pins their number: an empty cell while the bar is under
    // 50 cells, the closing bracket once it is longer.
    EXPECT_TRUE(contains(bar, "[" + cells + (c.cells < 50 ? "░" : "]"))) << visible(bar);
    EXPECT_TRUE(contains(bar, c.shown)) << visible(bar);
    EXPECT_EQ(terminal_columns(bar), c.columns) << visible(bar);
  }
}

// A corrupt log line with billions of tokens must not make a bar of billions
// of cells.
TEST(TokenLevel, AbsurdUsageKeepsTheBarBounded) {
  Dashboard dashboard(at("08:00:00"));
  dashboard.load(with_history({usage(at("05:10:00"), 1000, 0)}));
  // 4.4e15 / 44,000 is 1e13 percent, which at two percent a cell would ask for 5e12 cells. The bar
  // stops at MAX_BAR_CELLS, but the number beside it is still printed in full.
  dashboard.state.current_tokens = 4.4e15;
  const std::string bar = line_with(dashboard, "%");
  std::string cells;
  for (int i = 0; i < MAX_BAR_CELLS; ++i) cells += "▓";
  EXPECT_TRUE(contains(bar, "[" + cells + "]")) << bar.size();
  EXPECT_TRUE(contains(bar, "10000000000000.0%"));
}

TEST(LiveStatistics, ReserveAtAndJustOverTheLimit) {
  Dashboard dashboard(at("08:00:00"));
  // Two entries five minutes apart give a positive burn rate. With a rate of zero the predicted
  // end would read "Keine Nutzung" and the limit text could not be seen.
  dashboard.load(with_history({usage(at("07:50:00"), 1000, 0), usage(at("07:55:00"), 1000, 0)}));
  dashboard.state.current_tokens = 44'000;
  EXPECT_TRUE(contains(line_with(dashboard, "RESERVE"),
                       std::string("RESERVE: ") + GREEN + "       0" + RESET));
  EXPECT_TRUE(contains(line_with(dashboard, "Token-Ende"), "LIMIT +0% "));
  // A reserve of -0.4 is rounded to "-0": the sign survives the rounding, and the colour is still
  // green.
  dashboard.state.current_tokens = 44'000.4;
  EXPECT_TRUE(contains(line_with(dashboard, "RESERVE"), std::string(GREEN) + "      -0" + RESET));
}

TEST(Prognosis, PredictedEndTexts) {
  // At 08:00 UTC this window has 120 minutes left, and its end at 10:00 UTC is 12:00 in Berlin.
  const Session session(Instant::from_utc(at("05:00:00")), Instant::from_utc(at("10:00:00")));
  const LocalZone& berlin = testing::berlin_zone();
  const UtcTime now = at("08:00:00");
  // The order of the checks shows in the cases: a zero rate wins even when the limit is passed,
  // then comes the overrun, then a time. An overrun of 2,200 on 44,000 reads +5 %. At one token a
  // minute, 60.5 tokens last until 11:00:30, shown as 11:00, while 121 tokens outlast the window
  // and turn into a duration. Durations are in hours up to 1,440 minutes and in days from there
  // on.
  const struct {
    double burn_rate;
    double tokens_left;
    const char* text;
  } cases[] = {
      {0.0, 30'000, "Keine Nutzung"},
      {0.0, -500, "Keine Nutzung"},
      {12.5, 0, "LIMIT +0%"},
      {12.5, -2200, "LIMIT +5%"},
      {1.0, 120, "12:00"},  // exactly at the window's end: still a
                            // clock time
      {1.0, 60.5, "11:00"},
      {1.0, 121, ">2.0h"},
      {1.0, 1440, ">24.0h"},
      {1.0, 1441, ">1.0 Tage"},
      {0.001, 1e9, ">7.0 Tage"},  // a week at most
  };
  for (const auto& c : cases) {
    EXPECT_EQ(predicted_end_text(c.burn_rate, c.tokens_left, 44'000, now, session, berlin), c.text)
        << c.burn_rate << " " << c.tokens_left;
  }
}

TEST(BurnRate, FirstPositiveLookBackWins) {
  // At 05:50 today's entries all lie within the last hour, so the shortest look-back already has a
  // rate.
  Dashboard fresh(at("05:50:00"));
  fresh.load(hot_start());
  const BurnRateChoice one_hour =
      choose_burn_rate(fresh.analyzer, *fresh.manager.get_active_session(), fresh.clock);
  EXPECT_EQ(one_hour.lookback_hours, 1);
  EXPECT_GT(one_hour.tokens_per_minute, 1000);

  Dashboard later(at("08:00:00"));
  // 1,000 + 1,500 tokens over five minutes make 500 a minute. Both entries are more than two hours
  // old at 08:00, so the 1-hour look-back finds nothing and the 6-hour one answers.
  later.load(with_history({usage(at("05:10:00"), 1000, 0), usage(at("05:15:00"), 1000, 500)}));
  EXPECT_EQ(choose_burn_rate(later.analyzer, *later.manager.get_active_session(), later.clock),
            (BurnRateChoice{500.0, 6}));
}

TEST(BurnRate, FallsBackToTheLastHalfHourCapped) {
  Dashboard dashboard(at("08:00:00"));
  // 20,000 tokens in one and a half minutes would be about 13,333 a minute; the result is capped
  // at 10,000 and reported with a look-back of 1.
  dashboard.load(with_history({usage(at("07:58:00"), 15'000, 0), usage(at("07:59:30"), 5000, 0)}));
  dashboard.analyzer.analyze_sessions({});  // no look-back has anything to measure
  const Session& active = *dashboard.manager.get_active_session();
  EXPECT_EQ(choose_burn_rate(dashboard.analyzer, active, dashboard.clock),
            (BurnRateChoice{10'000.0, 1}));
  const std::string line = line_with(dashboard, "Verbrauchsrate");
  EXPECT_TRUE(contains(line, std::string("🔥 Verbrauchsrate: ") + RED + "   10000.0"))
      << visible(line);

  // A single entry in the last half hour, or none: no rate.
  dashboard.clock.set(at("08:29:00"));
  EXPECT_EQ(choose_burn_rate(dashboard.analyzer, active, dashboard.clock), BurnRateChoice{});
  dashboard.clock.set(at("08:30:00"));
  EXPECT_EQ(choose_burn_rate(dashboard.analyzer, active, dashboard.clock), BurnRateChoice{});
  const std::string idle = line_with(dashboard, "Verbrauchsrate");
  EXPECT_TRUE(contains(idle, std::string("✓ Verbrauchsrate: ") + GREEN + "       0.0"))
      << visible(idle);
  // The prediction uses the same choice of rate, so an idle half hour shows here as well.
  EXPECT_TRUE(contains(line_with(dashboard, "Token-Ende"), "Keine Nutzung"));
}

TEST(BurnRate, IconAndColourThresholds) {
  // Both thresholds are strict: 1,000 is still yellow and 500 is still green.
  const struct {
    std::int64_t tokens;  // over exactly one minute
    const char* icon;
    const char* colour;
    const char* shown;
  } cases[] = {
      {1001, "🔥", RED, "    1001.0"},
      {1000, "⚠️", YELLOW, "    1000.0"},
      {501, "⚠️", YELLOW, "     501.0"},
      {500, "✓", GREEN, "     500.0"},
  };
  for (const auto& c : cases) {
    Dashboard dashboard(at("05:30:00"));
    // The second entry has no tokens. It only stretches the measured span to one minute, so the
    // rate equals the token count of the case.
    dashboard.load({usage(at("05:10:00"), c.tokens, 0), usage(at("05:11:00"), 0, 0)});
    const std::string line = line_with(dashboard, "Verbrauchsrate");
    EXPECT_TRUE(contains(line, std::string(c.icon) + " Verbrauchsrate: " + c.colour + c.shown))
        << visible(line);
  }
}

// One entry in each of `count` windows, the newest in the window open at
// 15 June 08:00 UTC, the others in the windows before it.
std::vector<UsageEntry> sessions_back_from_now(int count) {
  std::vector<UsageEntry> entries;
  UtcTime day = at("00:00:00");
  // On the Berlin summer clock these are 21:00, 16:00, 12:00, 07:00 and 02:00.
  const int starts[] = {19, 14, 10, 5, 0};  // UTC window starts in summer, latest first
  int skip = 1;                             // today's windows after 05:00 lie ahead
  while (static_cast<int>(entries.size()) < count) {
    for (const int start : starts) {
      // Only the first pass skips windows. It yields 05:30 and 00:30 on 15 June; from 14 June on,
      // each day gives five entries.
      if (skip > 0 && start > 5) continue;
      // The count can be reached in the middle of a day, and the while condition is tested only
      // between days. The largest count used here, 60, reaches back to 3 June, so the sessions all
      // stay within one month.
      if (static_cast<int>(entries.size()) == count) break;
      entries.push_back(usage(day + hours(start) + minutes(30), 100, 0));
    }
    skip = 0;
    day -= days(1);
  }
  return entries;
}

// Of 50 sessions, 34 are 68 % and green, 35 are 70 % and yellow, 45 are 90 % and red. The bar has
// 30 cells for the full 50 and drops fractions: 34 sessions are 20.4 cells, drawn as 20, and 60
// sessions run on to 36.
TEST(MonthlySessions, ColourAndCellsByShareOfFifty) {
  const struct {
    int sessions;
    const char* colour;
    int cells;
  } cases[] = {{34, GREEN, 20}, {35, YELLOW, 21}, {45, RED, 27}, {60, RED, 36}};
  for (const auto& c : cases) {
    Dashboard dashboard(at("08:00:00"));
    dashboard.load(sessions_back_from_now(c.sessions));
    std::string bar;
    for (int i = 0; i < c.cells; ++i) bar += "█";
    // An empty cell right after the filled ones proves that no more than the expected number is
    // filled.
    if (c.cells < 30) bar += "░";
    const std::string line = line_with(dashboard, "🔄");
    EXPECT_TRUE(contains(line, std::string(c.colour) + "[" + bar)) << visible(line);
    EXPECT_TRUE(contains(line, " " + std::to_string(c.sessions) + "/50 ")) << visible(line);
  }
}

// The expected figures fit sessions × 30 / 7 rounded down: 10 sessions give 42.86, shown as ~42,
// and 12 give 51.43, shown as ~51.
TEST(Prognosis, ProjectionFromTheLastSevenDays) {
  const struct {
    int sessions;
    const char* shown;
  } cases[] = {{7, "~30 "}, {10, "~42 "}, {12, "~51 "}};
  // Paired with the cases by index, so both lists must keep the same order and length.
  const char* colours[] = {GREEN, YELLOW, RED};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Dashboard dashboard(at("08:00:00"));
    dashboard.load(sessions_back_from_now(cases[i].sessions));
    const std::string line = line_with(dashboard, "Hochrechnung");
    EXPECT_TRUE(contains(line, std::string(colours[i]) + cases[i].shown)) << visible(line);
  }

  // A session that started exactly seven days ago counts; one an hour
  // earlier does not.
  Dashboard boundary(at("05:00:00"));
  boundary.load({usage(at("05:00:00"), 100, 0), usage(at("05:00:00") - days(7), 100, 0),
                 usage(at("05:00:00") - days(7) - hours(1), 100, 0)});
  // Two counted sessions give 60 / 7, or 8.57, shown as 8. If the third one counted too, the line
  // would say ~12.
  EXPECT_TRUE(contains(line_with(boundary, "Hochrechnung"), "~8 Sessions"));
}

TEST(SessionTimer, FirstInstantAndTwoMinutesBeforeTheEnd) {
  Dashboard dashboard(at("05:00:00"));
  dashboard.load({usage(at("05:00:00"), 100, 0)});
  std::string line = line_with(dashboard, "⏱");
  EXPECT_TRUE(contains(line, "[░░░░░")) << visible(line);
  EXPECT_TRUE(contains(line, std::string(BRIGHT_GREEN) + "  5h  0m")) << visible(line);

  dashboard.clock.set(at("09:58:00"));
  line = line_with(dashboard, "⏱");
  std::string bar;
  // 298 of 300 minutes have passed, which is 49.67 of 50 cells. The fraction is dropped, so the
  // last cell stays empty until the window is really over.
  for (int i = 0; i < 49; ++i) bar += "█";
  EXPECT_TRUE(contains(line, "[" + bar + "░]")) << visible(line);
  EXPECT_TRUE(contains(line, std::string(BRIGHT_GREEN) + "  0h  2m")) << visible(line);
  EXPECT_EQ(terminal_columns(line), 69);
}

TEST(CostBox, ShownCostNeverDecreasesAndWaitsInVeryCompactMode) {
  Dashboard dashboard(at("08:00:00"));
  dashboard.load({usage(at("05:10:00"), 1000, 0, ModelType::SONNET_4, 0.25),
                  usage(at("06:10:00"), 1000, 0, ModelType::SONNET_4, 1.0)});
  const std::string cost = std::string("Credits verbraucht: ") + YELLOW + "$";

  dashboard.terminal = {80, 24};  // very compact: no box, no update
  EXPECT_EQ(line_with(dashboard, "Credits"), "(no line with Credits)");
  // The stored cost is updated only when the box is drawn.
  EXPECT_EQ(dashboard.state.last_cost, 0.0);

  dashboard.terminal = {80, 40};
  EXPECT_TRUE(contains(line_with(dashboard, "Credits"), cost + "  1.2500 USD"));
  // 0.25 + 1.0 is exact in binary, so comparing for equality works here.
  EXPECT_EQ(dashboard.state.last_cost, 1.25);

  dashboard.state.last_cost = 12.34567;  // a costlier earlier session
  EXPECT_TRUE(contains(line_with(dashboard, "Credits"), cost + " 12.3457 USD"));
  // The four decimals are for display only; the stored value keeps all its digits, and the lower
  // cost of 1.25 does not replace it.
  EXPECT_EQ(dashboard.state.last_cost, 12.34567);
}

TEST(SystemMetrics, PlanAndModelLines) {
  Dashboard dashboard(at("08:00:00"));
  // The two newest entries share their timestamp: the first of them counts.
  dashboard.load({usage(at("05:10:00"), 100, 0, ModelType::HAIKU_4),
                  usage(at("07:00:00"), 100, 0, ModelType::OPUS_3),
                  usage(at("07:00:00"), 100, 0, ModelType::SONNET_4)},
                 std::nullopt);
  // The whole row is compared, padding included, so a change of the column width fails here. The
  // expected text has the escape character as a visible sign.
  EXPECT_EQ(visible(line_with(dashboard, "AI-Modell")),
            "⎋[2m│⎋[0m AI-Modell:      ⎋[96mCLAUDE-3-OPUS                 ⎋[0m"
            "                   ⎋[2m│⎋[0m");
  // Without a plan the name reads "None", while the allowance is still 44,000.
  EXPECT_TRUE(contains(line_with(dashboard, "Tarif-Plan"), "None [44,000 Token-Limit]    "));
  dashboard.terminal = {80, 20};
  EXPECT_TRUE(contains(line_with(dashboard, "Burn:"),
                       std::string("Plan: ") + CYAN + "None" + RESET + DIM + " [44,000]"));
}

TEST(DebugLog, BurnRateFixSection) {
  Dashboard dashboard(at("05:50:00"));
  std::vector<UsageEntry> entries = hot_start();
  // The newest entry was logged in local time with a fraction of a second.
  entries.push_back(usage(at("05:45:00.25"), 10, 0));
  // Changes only how the time is written: 05:45 UTC is logged as 07:45 with +02:00. The entry
  // still counts as one of the three since 05:20.
  entries.back().timestamp.offset = hours(2);
  dashboard.load(entries);
  dashboard.settings.debug_mode = true;
  // Called for its side effect: rendering in debug mode writes the section to the log.
  dashboard.screen();
  EXPECT_EQ(dashboard.log.text,
            "\n=== BURN RATE FIX ===\n"
            "Used lookback: 1 hours\n"
            "Final burn rate: 4052.5 tokens/min\n"
            "Recent entries (30min): 3\n"
            "Latest entry: 2025-06-15 07:45:00.250000+02:00\n");

  dashboard.log.text.clear();
  dashboard.clock.set(at("06:30:00"));
  dashboard.screen();
  // With no entry since 06:00 the section ends after the count, without a "Latest entry" line.
  EXPECT_TRUE(dashboard.log.text.ends_with("Recent entries (30min): 0\n")) << dashboard.log.text;

  dashboard.log.text.clear();
  dashboard.settings.debug_mode = false;
  dashboard.screen();
  EXPECT_EQ(dashboard.log.text, "");
}

}  // namespace
}  // namespace quarsmith
