#include "core/sessions/analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/sessions/burn_rate.h"
#include "doubles/fixed_clock.h"
#include "doubles/memory_debug_log.h"
#include "test_support.h"

namespace quarsmith {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using testing::utc;

// Session starts are given relative to this time, and the fixture's clock begins at it.
const UtcTime kNow = utc("2025-06-15T12:00:00");

struct Use {
  Microseconds after_start;  ///< offset of the entry from the session start
  std::int64_t tokens;       ///< active tokens
  ModelType model = ModelType::SONNET_4;
};

// Entries are added in the order listed. The analyzer takes a session's span from its first and
// last entry, so the lists run forward in time.
Session session_at(UtcTime start, const std::vector<Use>& uses) {
  Session session(Instant::from_utc(start), Instant::from_utc(start));
  for (const Use& use : uses) {
    session.add_entry(
        UsageEntry{Instant::from_utc(start + use.after_start), use.model, TokenCount{use.tokens, 0},
                   std::nullopt, std::nullopt, std::nullopt},
        kNow);
  }
  return session;
}

class AnalyzerTest : public ::testing::Test {
 protected:
  // The analyzer keeps pointers to `clock` and `log`, which are fixture members and so outlive an
  // analyzer local to a test.
  UsageAnalyzer make(AnalyzerSettings settings = {}) { return {settings, clock, log}; }

  FixedClock clock{kNow};
  MemoryDebugLog log;
};

TEST(TrendAndConfidence, FollowSlopeAndVariation) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::vector<double> rates;
    TrendDirection trend;
    double confidence;
  } cases[] = {
      {{}, TrendDirection::STABLE, 0.5},
      {{100}, TrendDirection::STABLE, 0.5},
      {{100, 200}, TrendDirection::INCREASING, 1.0 - std::sqrt(5000.0) / 150},  // 0.5286...
      {{120, 80, 100}, TrendDirection::DECREASING, 0.8},
      {{100, 100.2}, TrendDirection::INCREASING, 1.0 - std::sqrt(0.02) / 100.1},
      {{0, 0.1}, TrendDirection::STABLE, 0.0},  // slope exactly 0.1 is no trend
      {{0.1, 0}, TrendDirection::STABLE, 0.0},
      {{0, 0, 0}, TrendDirection::STABLE, 0.0},
      {{1, 1000}, TrendDirection::INCREASING, 0.0},  // clamped
      {{inf, 1}, TrendDirection::STABLE, 0.5},
  };
  // {100, 200} has mean 150 and variance 5000, so the confidence is 1 - 70.71 / 150 = 0.5286. {1,
  // 1000} has a deviation larger than its mean, so the raw value is negative and becomes 0.
  // All-zero rates also give 0, because a zero mean counts as full variation.
  for (const auto& c : cases) {
    EXPECT_EQ(UsageAnalyzer::detect_trend(c.rates), c.trend) << ::testing::PrintToString(c.rates);
    EXPECT_NEAR(UsageAnalyzer::calculate_confidence(c.rates), c.confidence, 1e-12)
        << ::testing::PrintToString(c.rates);
  }
  EXPECT_NEAR(UsageAnalyzer::calculate_confidence({100, 200}), 0.5286, 1e-4);
  EXPECT_EQ(to_string(TrendDirection::INCREASING), "📈");
  EXPECT_EQ(to_string(TrendDirection::DECREASING), "📉");
  EXPECT_EQ(to_string(TrendDirection::STABLE), "➡️");
}

TEST_F(AnalyzerTest, BurnRateIsTheMeanOfPerSessionRates) {
  UsageAnalyzer analyzer = make();
  // Given out of order: the analyzer sorts by start.
  analyzer.analyze_sessions({
      session_at(kNow - hours(1), {{minutes(0), 1000}, {minutes(10), 1000}}),  // 200/min
      session_at(kNow - hours(5), {{minutes(0), 3000}, {minutes(30), 0}}),     // 100/min
      session_at(kNow - hours(4), {{minutes(0), 5000}}),                       // one entry
      session_at(kNow - hours(3), {{minutes(0), 5000}, {std::chrono::seconds(59), 1}}),
      session_at(kNow - hours(7), {{minutes(0), 9000}, {minutes(1), 0}}),  // too old
  });
  // Six hours leave out the session from seven hours ago. Of the other four, one has a single
  // entry and one spans 59 seconds, so only 3000 / 30 = 100 and 2000 / 10 = 200 are averaged.
  const BurnRate rate = analyzer.calculate_burn_rate(6);
  EXPECT_DOUBLE_EQ(rate.tokens_per_minute, 150.0);
  EXPECT_DOUBLE_EQ(rate.tokens_per_hour, 9000.0);
  // At 3e-6 per token the two sessions cost 0.0003 and 0.0006 per minute, on average 0.00045.
  EXPECT_DOUBLE_EQ(rate.cost_per_minute, (3000 * 3e-6 / 30 + 2000 * 3e-6 / 10) / 2);
  EXPECT_DOUBLE_EQ(rate.cost_per_hour, rate.cost_per_minute * 60);
  // Increasing only because of the sort: in the order given, 200 would come before 100.
  EXPECT_EQ(rate.trend, TrendDirection::INCREASING);
  EXPECT_NEAR(rate.confidence, 0.5286, 1e-4);
}

TEST_F(AnalyzerTest, BurnRateNeedsAMinuteAndCapsTheTokenRateOnly) {
  UsageAnalyzer analyzer = make();
  // The session starts exactly at the cut-off of the default one-hour look-back, which still
  // counts. It is left out for having a single entry, not for its age.
  analyzer.analyze_sessions({session_at(kNow - hours(1), {{minutes(0), 1}})});
  EXPECT_EQ(analyzer.calculate_burn_rate(), BurnRate{});
  // One microsecond short of a minute is still too short; the next case spans exactly one minute
  // and is measured.
  analyzer.analyze_sessions(
      {session_at(kNow - hours(1), {{minutes(0), 1}, {Microseconds(59'999'999), 1}})});
  EXPECT_EQ(analyzer.calculate_burn_rate(), BurnRate{});
  analyzer.analyze_sessions({session_at(kNow - hours(1), {{minutes(0), 30}, {minutes(1), 30}})});
  EXPECT_DOUBLE_EQ(analyzer.calculate_burn_rate().tokens_per_minute, 60.0);

  // The model's weight turns 200,000 tokens into 1,000,000 weighted ones, or 100,000 per minute
  // over ten minutes. The cost keeps its true value of 0.3 per minute.
  analyzer.analyze_sessions(
      {session_at(kNow - hours(1), {{minutes(0), 200'000, ModelType::OPUS_4}, {minutes(10), 0}})});
  const BurnRate capped = analyzer.calculate_burn_rate();
  EXPECT_EQ(capped.tokens_per_minute, 10'000.0);  // 100,000 uncapped
  EXPECT_DOUBLE_EQ(capped.cost_per_minute, 200'000 * 15e-6 / 10);
  // A single rate has no spread, so the neutral 0.5 is returned.
  EXPECT_EQ(capped.confidence, 0.5);
}

TEST_F(AnalyzerTest, OneComputedRateServesEveryLookBackForAMinute) {
  UsageAnalyzer analyzer = make();
  analyzer.analyze_sessions({
      session_at(kNow - hours(5), {{minutes(0), 0}, {minutes(10), 0}}),    // rate 0
      session_at(kNow - hours(10), {{minutes(0), 600}, {minutes(1), 0}}),  // rate 600
  });
  EXPECT_EQ(analyzer.calculate_burn_rate(1), BurnRate{});  // nothing recent: not kept
  // Only the session from five hours ago is in reach. Its rate is 0 but it was measured, so it is
  // kept; the confidence of 0.5 tells it apart from an empty BurnRate, which has 0.
  const BurnRate zero_rate = analyzer.calculate_burn_rate(6);
  EXPECT_EQ(zero_rate.tokens_per_minute, 0.0);
  EXPECT_EQ(zero_rate.confidence, 0.5);
  clock.advance(std::chrono::seconds(59));
  // A fresh computation over 12 hours would include the second session and give 300, so getting
  // zero shows that the kept rate was used.
  EXPECT_EQ(analyzer.calculate_burn_rate(12), zero_rate);
  EXPECT_EQ(analyzer.calculate_burn_rate(1), zero_rate);
  clock.advance(std::chrono::seconds(1));
  // Sixty seconds have now passed, so both sessions are measured: (600 + 0) / 2 = 300.
  EXPECT_DOUBLE_EQ(analyzer.calculate_burn_rate(12).tokens_per_minute, 300.0);

  // New sessions drop the kept rate.
  analyzer.analyze_sessions({session_at(kNow - hours(1), {{minutes(0), 100}, {minutes(1), 0}})});
  EXPECT_DOUBLE_EQ(analyzer.calculate_burn_rate(12).tokens_per_minute, 100.0);
}

// The two selected sessions form one timeline: 9:00, 9:10, 10:00, 10:11 and 10:22 plus one
// microsecond. The 50 minutes between the sessions therefore count as a pause.
TEST_F(AnalyzerTest, PausesAreGapsStrictlyLongerThanTheThreshold) {
  const std::vector<Session> sessions = {
      session_at(kNow - hours(3), {{minutes(0), 1}, {minutes(10), 1}}),
      session_at(kNow - hours(2),
                 {{minutes(0), 1}, {minutes(11), 1}, {minutes(22) + Microseconds(1), 1}}),
      session_at(kNow - hours(9), {{minutes(0), 1}, {hours(4), 1}}),  // before the cut-off
  };
  UsageAnalyzer analyzer = make();
  analyzer.analyze_sessions(sessions);
  const PauseInfo info = analyzer.detect_pauses(4);
  // Gaps: 10 min (no pause), 50 min, 11 min, 11 min + 1 us.
  EXPECT_EQ(info.pause_count, 3);
  EXPECT_EQ(info.total_pause_time, minutes(72) + Microseconds(1));
  EXPECT_EQ(info.avg_pause_duration, minutes(24));  // 24 min + 1/3 us, rounded
  EXPECT_EQ(info.longest_pause, minutes(50));
  // The observed span is 82 minutes and 1 us, or 4920.000001 seconds. Taking off the pauses leaves
  // the ten minutes between the first two entries, 600 seconds.
  EXPECT_DOUBLE_EQ(info.active_time_ratio, 600.0 / 4920.000001);

  // Neither later session started within the last hour, so there are no entries to compare.
  EXPECT_EQ(analyzer.detect_pauses(1), PauseInfo{});
  // With a threshold of 60 minutes even the longest gap, 50 minutes, is ordinary work.
  UsageAnalyzer patient = make({false, 60});
  patient.analyze_sessions(sessions);
  EXPECT_EQ(patient.detect_pauses(4), PauseInfo{});
}

TEST_F(AnalyzerTest, AveragePauseRoundsHalfMicrosecondsToEven) {
  const struct {
    Microseconds second_gap;
    Microseconds average;
  } cases[] = {
      {minutes(11) + Microseconds(1), minutes(11)},  // ...000.5 rounds down to even
      {minutes(11) + Microseconds(3), minutes(11) + Microseconds(2)},  // ...001.5 rounds up
  };
  for (const auto& c : cases) {
    UsageAnalyzer analyzer = make();
    // The two gaps are 11 minutes and `second_gap`, so the average is half of an odd number of
    // microseconds and lands exactly between two whole values.
    analyzer.analyze_sessions({session_at(
        kNow - hours(1), {{minutes(0), 1}, {minutes(11), 1}, {minutes(11) + c.second_gap, 1}})});
    EXPECT_EQ(analyzer.detect_pauses(1).avg_pause_duration, c.average);
  }
}

TEST_F(AnalyzerTest, PausePathSpreadsTheTokensOverTheActiveLookBack) {
  UsageAnalyzer analyzer = make({true, 10});
  // Entries over 60 minutes with one 30-minute pause: active ratio 0.5.
  analyzer.analyze_sessions({session_at(kNow - hours(2) + minutes(5), {{minutes(0), 2000},
                                                                       {minutes(10), 2000},
                                                                       {minutes(15), 2000},
                                                                       {minutes(45), 2000},
                                                                       {minutes(55), 2000},
                                                                       {minutes(60), 2000}})});
  // Only the 30-minute gap exceeds the threshold of 10. Half of the two-hour look-back is active,
  // 60 minutes, and 12,000 / 60 = 200.
  const BurnRate rate = analyzer.calculate_burn_rate_with_pauses(2);
  EXPECT_EQ(rate.tokens_per_minute, 200.0);
  EXPECT_EQ(rate.tokens_per_hour, 12'000.0);
  EXPECT_DOUBLE_EQ(rate.cost_per_minute, 12'000 * 3e-6 / 60);
  EXPECT_DOUBLE_EQ(rate.cost_per_hour, 12'000 * 3e-6);
  EXPECT_EQ(rate.trend, TrendDirection::STABLE);
  EXPECT_EQ(rate.confidence, 0.5);
  // The whole text is compared, which also shows that both blocks were written exactly once.
  EXPECT_EQ(log.text,
            "\n=== BURN RATE DEBUG ===\n"
            "Lookback hours: 2\n"
            "Recent sessions: 1\n"
            "Total weighted tokens: 12,000.0\n"
            "Total cost: $0.0360\n"
            "Pause count: 1\n"
            "Active time ratio: 0.50\n"
            "Active time minutes: 60.0\n"
            "Tokens per minute: 200.0\n"
            "Tokens per hour: 12000.0\n");

  // The pause path neither fills nor reads the kept rate: over four hours it
  // gives 100 per minute, the plain rate 200.
  EXPECT_DOUBLE_EQ(analyzer.calculate_burn_rate_with_pauses(4).tokens_per_minute, 100.0);
  // The plain rate divides by the session's own 60 minutes; the pause path divides by half of four
  // hours, 120 minutes. Calling it between two pause calls fills the kept rate, and the second
  // pause call still returns 100.
  EXPECT_DOUBLE_EQ(analyzer.calculate_burn_rate(4).tokens_per_minute, 200.0);
  EXPECT_DOUBLE_EQ(analyzer.calculate_burn_rate_with_pauses(4).tokens_per_minute, 100.0);
}

TEST_F(AnalyzerTest, NoActiveTimeWritesOnlyTheFirstBlock) {
  UsageAnalyzer analyzer = make({true, 10});
  analyzer.analyze_sessions({session_at(kNow - hours(1), {{minutes(0), 1, ModelType::HAIKU_4},
                                                          {minutes(30), 1, ModelType::HAIKU_4},
                                                          {minutes(30), 1, ModelType::HAIKU_4}})});
  // The single 30-minute pause covers the whole observed span; the third entry shares the second
  // one's time and adds a gap of zero.
  EXPECT_EQ(analyzer.detect_pauses(1).active_time_ratio, 0.0);
  EXPECT_EQ(analyzer.calculate_burn_rate_with_pauses(1), BurnRate{});
  // Three tokens at a weight of 0.2, added as doubles, print as 0.6000000000000001 in shortest
  // form. The block with the per-minute figures is missing because there are no active minutes.
  EXPECT_EQ(log.text,
            "\n=== BURN RATE DEBUG ===\n"
            "Lookback hours: 1\n"
            "Recent sessions: 1\n"
            "Total weighted tokens: 0.6000000000000001\n"
            "Total cost: $0.0000\n"
            "Pause count: 1\n"
            "Active time ratio: 0.00\n");

  // Without debug mode nothing is written.
  log.text.clear();
  UsageAnalyzer quiet = make();
  quiet.analyze_sessions(analyzer.sessions());
  EXPECT_EQ(quiet.calculate_burn_rate_with_pauses(1), BurnRate{});
  EXPECT_EQ(log.text, "");
}

TEST_F(AnalyzerTest, PausePathNeedsAtLeastATenthOfThePauseTime) {
  // Threshold 5: gaps of 5 minutes are work, one gap of 10 minutes is a pause.
  const auto steady_then_pause = [](int steady_minutes) {
    std::vector<Use> uses;
    // Steps of 5 equal the threshold, and a pause must be longer than it, so only the closing
    // 10-minute gap counts.
    for (int m = 0; m <= steady_minutes; m += 5) uses.push_back({minutes(m), 600});
    uses.push_back({minutes(steady_minutes + 10), 600});
    return session_at(kNow - hours(2), uses);
  };
  UsageAnalyzer analyzer = make({false, 5});

  analyzer.analyze_sessions({steady_then_pause(90)});  // ratio exactly 0.9: pause path
  // 90 of 100 minutes are active. The test must stop if this is not exactly 0.9, because the
  // figures below depend on standing right on the limit.
  ASSERT_EQ(analyzer.detect_pauses(2).active_time_ratio, 0.9);
  const BurnRate paused = analyzer.calculate_burn_rate_with_pauses(2);
  // 19 steady entries and the closing one make 20 of 600 tokens, spread over 120 * 0.9 = 108
  // active minutes.
  EXPECT_DOUBLE_EQ(paused.tokens_per_minute, 20 * 600 / 108.0);
  EXPECT_EQ(paused.confidence, 0.9);

  analyzer.analyze_sessions({steady_then_pause(100)});  // ratio above 0.9: plain rate
  // 100 of 110 minutes are active, about 0.909.
  EXPECT_GT(analyzer.detect_pauses(2).active_time_ratio, 0.9);
  // The first call leaves its rate in the cache, and the call with 12 hours gets that same rate
  // back.
  EXPECT_EQ(analyzer.calculate_burn_rate_with_pauses(2), analyzer.calculate_burn_rate(12));
  EXPECT_DOUBLE_EQ(analyzer.calculate_burn_rate_with_pauses(2).tokens_per_minute, 22 * 600 / 110.0);

  // A gap equal to the threshold is no pause, so the plain rate applies: 1200 tokens over 5
  // minutes.
  analyzer.analyze_sessions({session_at(kNow - hours(2), {{minutes(0), 600}, {minutes(5), 600}})});
  EXPECT_EQ(analyzer.detect_pauses(2).pause_count, 0);
  EXPECT_DOUBLE_EQ(analyzer.calculate_burn_rate_with_pauses(2).tokens_per_minute, 240.0);

  // Feeding an empty list also clears the kept rate, so nothing of the 240 remains.
  analyzer.analyze_sessions({});
  EXPECT_EQ(analyzer.calculate_burn_rate_with_pauses(2), BurnRate{});
  EXPECT_EQ(analyzer.detect_pauses(), PauseInfo{});
}

// Entries dated ahead of the clock (logs from a machine whose clock runs
// ahead) count as of now for rates and pauses: each case gives what the same
// entries stamped now give, and its tokens count in full.
TEST_F(AnalyzerTest, EntriesAheadOfTheClockCountAsOfNow) {
  using std::chrono::seconds;
  const UtcTime start = kNow - hours(1);
  const struct {
    const char* name;
    std::vector<Use> ahead;
    std::vector<Use> as_of_now;
  } cases[] = {
      {"a pause into the future",
       {{minutes(40), 1000}, {minutes(65), 1000}, {minutes(65) + seconds(1), 1000}},
       {{minutes(40), 1000}, {minutes(60), 1000}, {minutes(60), 1000}}},
      {"a span into the future",
       {{minutes(52), 1000}, {minutes(58), 1000}, {minutes(70), 1000}},
       {{minutes(52), 1000}, {minutes(58), 1000}, {minutes(60), 1000}}},
      {"all ahead",
       {{minutes(61), 1000}, {minutes(75), 1000}},
       {{minutes(60), 1000}, {minutes(60), 1000}}},
  };
  for (const auto& c : cases) {
    UsageAnalyzer ahead = make();
    UsageAnalyzer now = make();
    const Session ahead_session = session_at(start, c.ahead);
    const Session now_session = session_at(start, c.as_of_now);
    ahead.analyze_sessions({ahead_session});
    now.analyze_sessions({now_session});
    for (const int lookback : {1, 2}) {
      EXPECT_EQ(ahead.detect_pauses(lookback), now.detect_pauses(lookback)) << c.name;
      EXPECT_EQ(ahead.calculate_burn_rate_with_pauses(lookback),
                now.calculate_burn_rate_with_pauses(lookback))
          << c.name;
    }
    EXPECT_EQ(choose_burn_rate(ahead, ahead_session, clock),
              choose_burn_rate(now, now_session, clock))
        << c.name;
    EXPECT_EQ(ahead_session.weighted_tokens(), now_session.weighted_tokens()) << c.name;
  }
}

}  // namespace
}  // namespace quarsmith
