/*
 * Checks how a session sets its window, which entries it takes, when it counts as active and how
 * its totals add up. Times are passed in as fixed values, so no result depends on the real clock.
 */
#include "models/session.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace quarsmith {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using testing::utc;

UsageEntry entry_at(Instant when, ModelType model = ModelType::SONNET_4, TokenCount tokens = {},
                    std::optional<double> cost = std::nullopt) {
  return UsageEntry{when, model, tokens, cost, std::nullopt, std::nullopt};
}

// Later than the end of every window used here, so entries filed at this time leave the session
// completed.
const UtcTime kLongAfter = utc("2030-01-01T00:00:00");

TEST(Session, NormalisesToAFiveHourWindowOnTheHour) {
  // The start loses its 37 minutes and 12.5 seconds, and the 13:00 passed as the end has no
  // effect: the window closes at 15:00.
  const Session session(Instant::from_utc(utc("2025-06-15T10:37:12.5")),
                        Instant::from_utc(utc("2025-06-15T13:00:00")));
  EXPECT_EQ(format_instant(session.start_time), "2025-06-15 10:00:00+00:00");
  EXPECT_EQ(format_instant(session.end_time), "2025-06-15 15:00:00+00:00");
  EXPECT_EQ(session.duration(), hours(5));
}

TEST(Session, AcceptsOnlyEntriesInsideTheHalfOpenWindow) {
  const Instant start = Instant::from_utc(utc("2025-06-15T10:00:00"));
  Session session(start, start);
  session.add_entry(entry_at(start), kLongAfter);
  // The last microsecond before the end still belongs to the window; 15:00:00 itself, tried
  // further down, does not.
  session.add_entry(entry_at(Instant::from_utc(utc("2025-06-15T14:59:59.999999"))), kLongAfter);
  // The first field is already UTC, so this entry lies at 10:30 UTC and merely reads 12:30 in its
  // own offset.
  session.add_entry(entry_at(Instant{utc("2025-06-15T10:30:00"), hours(2)}), kLongAfter);
  try {
    session.add_entry(entry_at(Instant::from_utc(utc("2025-06-15T16:02:10.5"))), kLongAfter);
    FAIL() << "entry outside the window was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "Entry timestamp 2025-06-15 16:02:10.500000+00:00 is outside session window "
                 "2025-06-15 10:00:00+00:00 - 2025-06-15 15:00:00+00:00");
  }
  EXPECT_THROW(
      session.add_entry(entry_at(Instant::from_utc(utc("2025-06-15T15:00:00"))), kLongAfter),
      std::runtime_error);
  // Three entries were accepted; the two refused ones left nothing behind.
  EXPECT_EQ(session.entries.size(), 3u);
}

TEST(Session, StatusFollowsTheClockAtFilingTime) {
  const Instant start = Instant::from_utc(utc("2025-06-15T10:00:00"));
  Session closed(start, start);
  // Filed a day after the window opened, so the entry goes in but the status stays completed.
  closed.add_entry(entry_at(start), utc("2025-06-16T10:00:00"));
  EXPECT_EQ(closed.status, SessionStatus::COMPLETED);
  EXPECT_FALSE(closed.is_active(utc("2025-06-16T10:00:00")));

  Session open(start, start);
  open.add_entry(entry_at(start), utc("2025-06-15T11:00:00"));
  EXPECT_EQ(open.status, SessionStatus::ACTIVE);
  EXPECT_TRUE(open.is_active(utc("2025-06-15T14:59:59")));
  // The status is still active here; the clock alone, having reached the end, makes the answer
  // false.
  EXPECT_FALSE(open.is_active(utc("2025-06-15T15:00:00")));
  EXPECT_EQ(to_string(open.status), "active");
}

TEST(Session, TotalsAddInEntryOrder) {
  const Instant start = Instant::from_utc(utc("2025-06-15T10:00:00"));
  Session session(start, start);
  session.add_entry(entry_at(start, ModelType::SONNET_4, {100, 0}), kLongAfter);
  session.add_entry(entry_at(start, ModelType::OPUS_4, {1'000'000, 0}, 0.0), kLongAfter);
  // The second Sonnet entry comes after an Opus one, so the per-model sums must find the earlier
  // Sonnet pair again instead of adding a new one.
  session.add_entry(entry_at(start, ModelType::SONNET_4, {0, 900, 5, 6}), kLongAfter);
  session.add_entry(entry_at(start, ModelType::HAIKU_4, {1000, 0}), kLongAfter);

  EXPECT_EQ(session.total_tokens(), (TokenCount{1'001'100, 900, 5, 6}));
  // Weights are 1 for Sonnet, 5 for Opus and 0.2 for Haiku, so 1,000 Haiku tokens count as 200.
  // The 5 and 6 in the third and fourth counts add nothing. The terms stand in entry order, since
  // doubles are compared exactly.
  EXPECT_EQ(session.weighted_tokens(), 100.0 + 5'000'000.0 + 900.0 + 200.0);
  // The logged cost of 0 counts as 0, not as the Opus list price.
  EXPECT_EQ(session.total_cost(), 100 / 1e6 * 3.0 + 0.0 + 900 / 1e6 * 15.0 + 1000 / 1e6 * 0.25);
  const TokensByModel by_model = session.tokens_by_model();
  ASSERT_EQ(by_model.size(), 3u);
  EXPECT_EQ(by_model[0].first, ModelType::SONNET_4);
  EXPECT_EQ(by_model[0].second, (TokenCount{100, 900, 5, 6}));
  EXPECT_EQ(by_model[1].first, ModelType::OPUS_4);
  EXPECT_EQ(by_model[2].first, ModelType::HAIKU_4);
}

}  // namespace
}  // namespace quarsmith
