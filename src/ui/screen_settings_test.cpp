// The display settings on the screen: the cost box and the projection line
// left out, the twelve-hour clock, token figures without separators.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/box_helper.h"
#include "ui/screen.h"
#include "ui/screen_test_support.h"
#include "ui/screen_text.h"

namespace quarsmith {
namespace {

using testing::Dashboard;
using testing::terminal_columns;
using testing::usage;
using testing::utc;
using testing::visible;

// 14:00 Berlin time, a session since 12:00 with 12,500 weighted tokens of a
// Max5 plan and a session last week for the projection.
Dashboard afternoon() {
  Dashboard dashboard(utc("2025-06-15T12:00:00"));
  dashboard.load(
      {usage(utc("2025-06-12T08:00:00"), 3000, 500), usage(utc("2025-06-15T10:05:00"), 6000, 1500),
       usage(utc("2025-06-15T11:50:00"), 4000, 1000)},
      "max5");
  return dashboard;
}

bool has(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(), [text](const std::string& line) {
    return strip_ansi(line).find(text) != std::string::npos;
  });
}

TEST(ScreenSettings, CostBoxAndProjectionLeaveTheirLines) {
  Dashboard dashboard = afternoon();
  // A cost never shown is not remembered as shown.
  dashboard.settings.show_cost = false;
  const std::vector<std::string> no_cost = dashboard.lines();
  EXPECT_EQ(dashboard.state.last_cost, 0.0);
  dashboard.settings.show_cost = true;
  const std::vector<std::string> full = dashboard.lines();
  ASSERT_TRUE(has(full, "KOSTEN-TRACKER"));
  ASSERT_TRUE(has(full, "Hochrechnung"));
  EXPECT_FALSE(has(no_cost, "KOSTEN-TRACKER"));
  EXPECT_FALSE(has(no_cost, "Credits"));
  // The box and the empty line before it.
  EXPECT_EQ(no_cost.size(), full.size() - 4);

  dashboard.settings.show_cost = true;
  dashboard.settings.show_projections = false;
  const std::vector<std::string> no_projection = dashboard.lines();
  EXPECT_FALSE(has(no_projection, "Hochrechnung"));
  EXPECT_TRUE(has(no_projection, "Token-Ende erwartet"));
  EXPECT_EQ(no_projection.size(), full.size() - 1);
}

TEST(ScreenSettings, TwelveHourClockFitsItsFields) {
  Dashboard dashboard = afternoon();
  dashboard.settings.clock = ClockStyle::H12;
  const std::vector<std::string> lines = dashboard.lines();
  EXPECT_TRUE(has(lines, "Zeit: 2:00:00 PM")) << visible(dashboard.screen());
  EXPECT_TRUE(has(lines, "Session-Reset: 5:00 PM")) << visible(dashboard.screen());
  for (const std::string& line : lines) {
    if (line.starts_with(std::string(GREEN) + "║") || line.find("│") != std::string::npos) {
      EXPECT_LE(terminal_columns(line), BOX_WIDTH + 1) << visible(line);
    }
  }
  const std::vector<std::string> day = dashboard.lines();
  dashboard.settings.clock = ClockStyle::H24;
  EXPECT_EQ(dashboard.lines().size(), day.size());
}

TEST(ScreenSettings, TwelveHourClockReadings) {
  const LocalZone& zone = testing::berlin_zone();
  const struct {
    std::string_view utc;
    std::string_view short_form;
    std::string_view long_form;
  } cases[] = {
      {"2025-06-15T22:05:09", "12:05 AM", "12:05:09 AM"},
      {"2025-06-15T10:00:00", "12:00 PM", "12:00:00 PM"},
      {"2025-06-15T12:30:00", "2:30 PM", "2:30:00 PM"},
      {"2025-06-15T07:59:59", "9:59 AM", "9:59:59 AM"},
      {"2025-06-15T21:59:00", "11:59 PM", "11:59:00 PM"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_hh_mm(utc(c.utc), zone, ClockStyle::H12), c.short_form) << c.utc;
    EXPECT_EQ(local_hh_mm_ss(utc(c.utc), zone, ClockStyle::H12), c.long_form) << c.utc;
  }
}

TEST(ScreenSettings, PlainNumbersDropTheSeparators) {
  Dashboard dashboard = afternoon();
  dashboard.settings.grouped_numbers = false;
  const std::vector<std::string> lines = dashboard.lines();
  EXPECT_TRUE(has(lines, "TOKENS GEWICHTET:    12500 /  220000 | RESERVE:   207500"))
      << visible(dashboard.screen());
  EXPECT_TRUE(has(lines, "Max5 [220000 Token-Limit]"));
  dashboard.terminal = {80, 27};
  EXPECT_TRUE(has(dashboard.lines(), "Plan: Max5 [220000]"));
}

}  // namespace
}  // namespace quarsmith
