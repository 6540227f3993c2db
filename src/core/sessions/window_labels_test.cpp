// The labels of the windows report, where the local clock repeats an hour.
#include <gtest/gtest.h>

#include "core/sessions/report.h"
#include "test_support.h"

namespace quarsmith {
namespace {

using testing::utc;

// The night the clocks go back, 02:00 comes twice in Berlin: once at +02:00,
// then at +01:00. Each window opening then is marked with its offset; the
// hour skipped in spring and ordinary hours keep the plain label.
TEST(WindowLabels, TheRepeatedHourCarriesItsOffset) {
  const struct {
    const char* start;
    const char* label;
  } cases[] = {
      {"2026-10-25T00:00:00", "2026-10-25 02:00 +02:00"},
      {"2026-10-25T00:30:00", "2026-10-25 02:00 +02:00"},
      {"2026-10-25T01:00:00", "2026-10-25 02:00 +01:00"},
      {"2026-10-24T23:00:00", "2026-10-25 01:00"},
      {"2026-10-25T02:00:00", "2026-10-25 03:00"},
      {"2026-03-29T01:00:00", "2026-03-29 03:00"},
      {"2026-03-29T00:00:00", "2026-03-29 01:00"},
  };
  for (const auto& c : cases) {
    const Instant start = Instant::from_utc(utc(c.start));
    const std::vector<Session> sessions = {Session(start, start)};
    // One line in the window, so that it has a row.
    UsageEntry entry;
    entry.timestamp = start;
    entry.tokens.input_tokens = 1;
    const ResponseLine line{&entry, nullptr, "-p"};
    const Report report = window_report(ReportInput{{&line, 1}, nullptr, "", false, false},
                                        sessions, {}, testing::berlin_zone(), {}, nullptr);
    ASSERT_EQ(report.rows.size(), 1u);
    EXPECT_EQ(report.rows[0].period, c.label) << c.start;
  }
}

}  // namespace
}  // namespace quarsmith
