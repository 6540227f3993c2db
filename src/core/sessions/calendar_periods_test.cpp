/*
 * Checks the calendar functions through text: dates are parsed into days, moved to their period's
 * start, and compared as labels. The cases cluster around year ends, leap days and week
 * boundaries, where the arithmetic is easiest to get wrong.
 */
#include "core/sessions/calendar_periods.h"

#include <gtest/gtest.h>

namespace quarsmith {
namespace {

using std::chrono::local_days;

// Throws on a text parse_day rejects, so a mistyped date in a test fails that test instead of
// dereferencing an empty optional.
local_days day(std::string_view text) {
  const auto parsed = parse_day(text);
  if (!parsed) throw std::invalid_argument(std::string(text));
  return *parsed;
}

TEST(CalendarPeriods, LabelsTheDayWeekAndMonthThatHoldADay) {
  struct Case {
    std::string_view day, week, month;
  };
  const Case cases[] = {
      {"2025-06-15", "2025-W24", "2025-06"},  // a Sunday ends its week
      {"2025-06-16", "2025-W25", "2025-06"},  // Monday starts the next
      // Week 1 holds the year's first Thursday: 2024-12-30 already belongs to 2025.
      {"2024-12-30", "2025-W01", "2024-12"},
      {"2025-01-01", "2025-W01", "2025-01"},
      // A year with 53 weeks, whose last one runs into January.
      {"2020-12-31", "2020-W53", "2020-12"},
      {"2021-01-03", "2020-W53", "2021-01"},
      {"2021-01-04", "2021-W01", "2021-01"},
      {"2026-12-20", "2026-W51", "2026-12"},
      {"2024-02-29", "2024-W09", "2024-02"},
  };
  for (const Case& c : cases) {
    const local_days d = day(c.day);
    EXPECT_EQ(period_label(period_start(d, CalendarPeriod::DAY), CalendarPeriod::DAY), c.day);
    // The label is taken from the week's Monday, not from the day itself: for 2025-01-01 that
    // Monday lies in 2024, yet the label must say 2025. The day is streamed so that a failure
    // names its row.
    EXPECT_EQ(period_label(period_start(d, CalendarPeriod::ISO_WEEK), CalendarPeriod::ISO_WEEK),
              c.week)
        << c.day;
    EXPECT_EQ(period_label(period_start(d, CalendarPeriod::MONTH), CalendarPeriod::MONTH), c.month);
  }
}

TEST(CalendarPeriods, AWeekStartsOnItsMonday) {
  // These three days are a Wednesday, a Monday and a Sunday: the middle, first and last positions
  // in a week.
  EXPECT_EQ(format_day(period_start(day("2025-01-01"), CalendarPeriod::ISO_WEEK)), "2024-12-30");
  EXPECT_EQ(format_day(period_start(day("2025-06-16"), CalendarPeriod::ISO_WEEK)), "2025-06-16");
  EXPECT_EQ(format_day(period_start(day("2025-06-22"), CalendarPeriod::ISO_WEEK)), "2025-06-16");
  EXPECT_EQ(format_day(period_start(day("2025-06-22"), CalendarPeriod::MONTH)), "2025-06-01");
}

TEST(CalendarPeriods, ReadsOnlyWholeExistingDates) {
  EXPECT_EQ(format_day(day("2024-02-29")), "2024-02-29");
  EXPECT_EQ(format_day(day("0001-01-01")), "0001-01-01");
  for (const std::string_view text :
       {"", "2025-6-15", "2025-06-15T00:00", " 2025-06-15", "2025/06/15", "2025-02-29",
        "2025-13-01", "2025-00-10", "2025-04-31", "20250615", "2025-06-1x", "+025-06-15"}) {
    EXPECT_FALSE(parse_day(text)) << text;
  }
}

}  // namespace
}  // namespace quarsmith
