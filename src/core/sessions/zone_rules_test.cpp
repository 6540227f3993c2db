#include "core/sessions/zone_rules.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace quarsmith {
namespace {

using std::chrono::seconds;

// Every period the database library gives, for zones with summer time,
// half-hour and quarter-hour offsets, negative summer time, changes of
// standard offset and a day skipped, from 1850 to 2045 in steps of a few
// hours, and at each change's edges.
TEST(ZoneRules, GivesTheDatabaseLibrarysPeriods) {
  for (const char* name :
       {"Europe/Berlin", "America/St_Johns", "Australia/Lord_Howe", "Asia/Kathmandu",
        "Europe/Dublin", "Africa/Casablanca", "Pacific/Apia", "UTC"}) {
    const ZoneRules rules = ZoneRules::load(name);
    const date::time_zone& zone = *date::locate_zone(name);
    const auto check = [&](std::int64_t second) {
      const date::sys_info expected = zone.get_info(date::sys_seconds{seconds{second}});
      const ZonePeriod period = rules.period_at(UtcTime{seconds{second}} + Microseconds{123});
      ASSERT_EQ(period.begin, UtcTime{expected.begin}) << name << " at " << second;
      ASSERT_EQ(period.end, UtcTime{expected.end}) << name << " at " << second;
      ASSERT_EQ(period.offset, Microseconds{expected.offset}) << name << " at " << second;
    };
    for (std::int64_t second = -3'786'825'600; second < 2'366'841'600; second += 7 * 3600 + 13) {
      check(second);
      const date::sys_info info = zone.get_info(date::sys_seconds{seconds{second}});
      if (info.begin.time_since_epoch().count() > -3'786'825'600) {
        check(info.begin.time_since_epoch().count());
        check(info.begin.time_since_epoch().count() - 1);
      }
    }
    check(-60'000'000'000);  // long before the first change
    check(60'000'000'000);   // long after the last
  }
}

std::string file_bytes(const std::string& name) {
  std::ifstream in(std::string(SYSTEM_ZONE_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ZoneRules, RefusesWhatIsNotAZoneOrNotAZoneName) {
  const std::string berlin = file_bytes("Europe/Berlin");
  ASSERT_GT(berlin.size(), 100u);
  std::string with_leaps = berlin;
  with_leaps[20 + 2 * 4 + 3] = 1;  // the first header's leap second count
  for (const std::string& bytes :
       {std::string(), std::string("TZif2"), "TZjf" + berlin.substr(4), berlin.substr(0, 60),
        berlin.substr(0, berlin.size() / 2), with_leaps}) {
    EXPECT_THROW(ZoneRules::parse("Broken", bytes), std::runtime_error) << bytes.size();
  }
  for (const char* name : {"", "/etc/localtime", "../zoneinfo/Europe/Berlin", "Europe/Atlantis"}) {
    EXPECT_THROW(ZoneRules::load(name), std::runtime_error) << name;
  }
}

}  // namespace
}  // namespace quarsmith
