/*
 * Compares ProcessLocalZone with offsets known in advance, with the C library called directly and
 * with the time zone database. ScopedTz sets or clears TZ for a test or a loop round, so the cases
 * work on process-wide state and the zone object has to pick up each change by itself. The last
 * test covers DatabaseZone, which reads one named zone.
 */
#include "utils/local_zone.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "doubles/database_zone.h"
#include "test_support.h"

namespace quarsmith {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::ScopedTz;
using testing::utc;

// The offset the C library itself gives under the TZ currently set.
seconds c_library_offset(UtcTime when) {
  const std::time_t time = std::chrono::floor<seconds>(when).time_since_epoch().count();
  std::tm local{};
  localtime_r(&time, &local);
  return seconds{local.tm_gmtoff};
}

TEST(ProcessLocalZone, FollowsTzAsTheCLibraryDoes) {
  const UtcTime winter = utc("2025-01-15T12:00:00");
  const UtcTime summer = utc("2025-07-15T12:00:00");
  const struct {
    const char* tz;
    seconds winter;
    seconds summer;
  } cases[] = {
      {"Asia/Kolkata", hours(5) + minutes(30), hours(5) + minutes(30)},
      {"Asia/Kathmandu", hours(5) + minutes(45), hours(5) + minutes(45)},
      {"America/St_Johns", -(hours(3) + minutes(30)), -(hours(2) + minutes(30))},
      {":Europe/Berlin", hours(1), hours(2)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", hours(1), hours(2)},
      {"Nowhere/Atlantis", seconds(0), seconds(0)},  // unknown: UTC
      {"", seconds(0), seconds(0)},
  };
  // One object throughout: it must notice every change of TZ.
  const ProcessLocalZone zone;
  for (const auto& c : cases) {
    const ScopedTz tz(c.tz);
    EXPECT_EQ(zone.offset_at(winter), c.winter) << c.tz;
    EXPECT_EQ(zone.offset_at(summer), c.summer) << c.tz;
    // By now offset_at has called tzset for this TZ, so the helper's localtime_r, which need not
    // look at TZ itself, works with the same zone.
    EXPECT_EQ(zone.offset_at(winter), c_library_offset(winter)) << c.tz;
    EXPECT_EQ(zone.offset_at(summer), c_library_offset(summer)) << c.tz;
  }
}

TEST(ProcessLocalZone, ChangesAtTheRuleStringsSwitchAndKeepsMicroseconds) {
  const ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
  const ProcessLocalZone zone;
  // 30 March 2025: 02:00 CET becomes 03:00 CEST at 01:00 UTC.
  EXPECT_EQ(zone.to_local(utc("2025-03-30T00:59:59.999999")),
            LocalTime{std::chrono::local_days{std::chrono::year{2025} / 3 / 30}} + hours(1) +
                minutes(59) + seconds(59) + Microseconds(999'999));
  EXPECT_EQ(zone.to_local(utc("2025-03-30T01:00:00")),
            LocalTime{std::chrono::local_days{std::chrono::year{2025} / 3 / 30}} + hours(3));
}

TEST(ProcessLocalZone, BeforeNineteenSeventyTheSecondIsTakenDownward) {
  const ScopedTz tz("Asia/Kolkata");
  const UtcTime half_second_before = UtcTime{} - Microseconds(500'000);
  // Half a second before the epoch belongs to second -1. The fraction must survive the conversion:
  // -0.5 s plus 5:30 reads 05:29:59.5 on the first day.
  EXPECT_EQ(ProcessLocalZone().to_local(half_second_before),
            LocalTime{} + hours(5) + minutes(30) - Microseconds(500'000));
}

TEST(ProcessLocalZone, WithoutTzTheSystemZoneHolds) {
  const ScopedTz tz(std::nullopt);
  const ProcessLocalZone zone;
  for (const UtcTime when : {utc("2025-01-15T12:00:00"), utc("2025-07-15T12:00:00")}) {
    EXPECT_EQ(zone.offset_at(when), c_library_offset(when));
    // The database's view of /etc/localtime, read without the C library.
    EXPECT_EQ(zone.offset_at(when), date::current_zone()->get_info(floor<seconds>(when)).offset);
  }
}

TEST(DatabaseZone, GivesTheZonesOffset) {
  const DatabaseZone zone(*date::locate_zone("America/St_Johns"));
  EXPECT_EQ(zone.offset_at(utc("2025-01-15T12:00:00")), -(hours(3) + minutes(30)));
  // Summer time is 2:30 behind UTC, so 12:00 reads 09:30.
  EXPECT_EQ(zone.to_local(utc("2025-07-15T12:00:00")),
            LocalTime{std::chrono::local_days{std::chrono::year{2025} / 7 / 15}} + hours(9) +
                minutes(30));
}

}  // namespace
}  // namespace quarsmith
