#include "core/store/official_now.h"

#include <gtest/gtest.h>

#include <utility>

#include "core/store/official_readings.h"
#include "test_support.h"

namespace quarsmith {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using testing::utc;

const UtcTime kNow = utc("2025-06-15T12:30:00");
const UtcTime kReset = utc("2025-06-15T14:00:00");
const UtcTime kWindowStart = kReset - hours(5);
const UtcTime kWeekReset = utc("2025-06-18T03:00:00");

OfficialReading reading(UtcTime read_at, double share, double tokens, UtcTime reset = kReset) {
  return OfficialReading{read_at, {OfficialWindow{share, reset}, {}}, tokens, std::nullopt};
}

OfficialReading with_week(OfficialReading r, double share, std::optional<double> tokens) {
  r.figures.seven_day = OfficialWindow{share, kWeekReset};
  r.week_tokens = tokens;
  return r;
}

// Our usage as stamped entries: the tokens of those at or after a time.
struct Usage {
  std::vector<std::pair<UtcTime, double>> entries;
  TokensSince since() const {
    return [this](UtcTime from) {
      double sum = 0;
      for (const auto& [time, tokens] : entries) {
        if (time >= from) sum += tokens;
      }
      return sum;
    };
  }
};

// Worked by hand: 40 % with 40,000 of our tokens imply an allowance of
// 100,000; 20,000 more since make 60 %.
TEST(OfficialNow, CarriesTheShareOnByOurTokensSince) {
  const Usage usage{{{kWindowStart + minutes(10), 40'000}, {kNow - minutes(5), 20'000}}};
  const auto now = official_now({reading(kNow - minutes(10), 40, 40'000)}, kNow, usage.since());
  ASSERT_TRUE(now);
  EXPECT_DOUBLE_EQ(now->five_hour.percentage, 60.0);
  EXPECT_TRUE(now->five_hour.carried);
  EXPECT_EQ(now->five_hour.allowance, 100'000.0);
  EXPECT_EQ(now->five_hour.tokens_at_reading, 40'000.0);
  EXPECT_EQ(now->five_hour.tokens_now, 60'000.0);
  EXPECT_EQ(now->five_hour.read.used_percentage, 40.0);
  EXPECT_EQ(now->age, minutes(10));
  EXPECT_EQ(now->seven_day, std::nullopt);  // no reading of its own
}

// Each case: one reading and our tokens in the window now.
TEST(OfficialNow, ShownOnlyForAFreshReadingWithAnAllowance) {
  struct Case {
    const char* name;
    OfficialReading reading;
    double tokens_now;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"30 minutes old", reading(kNow - minutes(30), 40, 40'000), 50'000, 50.0},
      {"too old", reading(kNow - minutes(30) - Microseconds(1), 40, 40'000), 50'000, std::nullopt},
      {"no share of 5 % or more", reading(kNow - minutes(10), 4.99, 4'990), 50'000, std::nullopt},
      {"an ended window", reading(kNow - minutes(10), 40, 40'000, kNow), 50'000, std::nullopt},
      {"newer than a minute, as read", reading(kNow - minutes(1) + Microseconds(1), 40, 40'000),
       90'000, 40.0},
      {"a minute old, carried", reading(kNow - minutes(1), 40, 40'000), 41'000, 41.0},
      {"not capped", reading(kNow - minutes(10), 90, 90'000), 105'000, 105.0},
      {"lost log lines never take it back", reading(kNow - minutes(10), 40, 40'000), 30'000, 40.0},
  };
  for (const Case& c : cases) {
    const Usage usage{{{kWindowStart, c.tokens_now}}};
    const auto now = official_now({c.reading}, kNow, usage.since());
    ASSERT_EQ(now.has_value(), c.expected.has_value()) << c.name;
    if (now) {
      EXPECT_DOUBLE_EQ(now->five_hour.percentage, *c.expected) << c.name;
    }
  }
  EXPECT_EQ(official_now({}, kNow, Usage{}.since()), std::nullopt);
}

// Two sessions report the same window a minute apart and a point apart. The
// newest is used, also when the older one took its turn at the file later.
// The three readings imply 100,000, 100,000 and 97,619: the median is
// 100,000, so 51,000 tokens now give the newest's 42 % + 10 % = 52 %.
TEST(OfficialNow, TheNewestReadingOfTwoSessionsLeads) {
  const OfficialReading earlier = reading(kNow - minutes(20), 20, 20'000);
  const OfficialReading first = reading(kNow - minutes(4), 40, 40'000);
  const OfficialReading second = reading(kNow - minutes(3), 42, 41'000);
  const Usage usage{{{kWindowStart, 51'000}}};
  std::vector<OfficialReading> readings;
  for (const OfficialReading& r : {earlier, second, first}) remember_reading(readings, r, kNow);
  const auto now = official_now(readings, kNow, usage.since());
  ASSERT_TRUE(now);
  EXPECT_EQ(now->five_hour.read_at, second.read_at);
  EXPECT_DOUBLE_EQ(now->five_hour.percentage, 52.0);
  EXPECT_EQ(now->five_hour.allowance, 100'000.0);
}

// 18 % of the week with 900,000 of our tokens imply 5,000,000; 100,000 since
// the reading make 20 %.
TEST(OfficialNow, TheWeekWhereItsReadingsAllowElseAsRead) {
  const UtcTime read_at = kNow - minutes(10);
  const Usage usage{{{kWindowStart, 40'000}, {read_at, 7}, {kNow - minutes(2), 100'000}}};
  const auto carried =
      official_now({with_week(reading(read_at, 40, 40'000), 18, 900'000)}, kNow, usage.since());
  ASSERT_TRUE(carried && carried->seven_day);
  EXPECT_DOUBLE_EQ(carried->seven_day->percentage, 20.0);
  EXPECT_TRUE(carried->seven_day->carried);
  EXPECT_EQ(carried->seven_day->allowance, 5'000'000.0);
  EXPECT_EQ(carried->seven_day->read.resets_at, kWeekReset);

  struct Case {
    const char* name;
    std::vector<OfficialReading> readings;
  };
  const Case as_read[] = {
      {"a reading kept without our tokens in the week",
       {with_week(reading(read_at, 40, 40'000), 18, std::nullopt)}},
      {"no share of 5 % or more", {with_week(reading(read_at, 40, 40'000), 4, 200'000)}},
      // The five-hour figure comes from a later reading that says nothing of
      // the week.
      {"an hour old",
       {with_week(reading(kNow - hours(1), 30, 30'000), 18, 900'000),
        reading(read_at, 40, 40'000)}},
  };
  for (const Case& c : as_read) {
    const auto now = official_now(c.readings, kNow, usage.since());
    ASSERT_TRUE(now && now->seven_day) << c.name;
    EXPECT_EQ(now->seven_day->percentage, now->seven_day->read.used_percentage) << c.name;
    EXPECT_FALSE(now->seven_day->carried) << c.name;
  }

  OfficialReading ended = with_week(reading(read_at, 40, 40'000), 18, 900'000);
  ended.figures.seven_day->resets_at = kNow;
  const auto none = official_now({ended}, kNow, usage.since());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->seven_day, std::nullopt);
}

}  // namespace
}  // namespace quarsmith
