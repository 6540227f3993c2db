#include "core/usage/usage_refresh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/sessions/recent_entries.h"
#include "core/usage/status_figures.h"
#include "doubles/fixed_clock.h"
#include "doubles/map_environment.h"
#include "doubles/memory_debug_log.h"
#include "test_support.h"

namespace quarsmith {
namespace {

using testing::utc;

using testing::kNow;
using testing::session_with;
using testing::TempDir;
using testing::usage_line;
using testing::write_file;
namespace fs = std::filesystem;

// The states a run steps through: the summary cache's first screen, a
// reading cycle, a failed one and the recovery, each leaving what the next
// cycle may keep and what the end of the run writes.
TEST(CycleStates, FirstScreenFromTheSummaryThenReadingFailureAndRecovery) {
  TempDir dir;
  MapEnvironment env;
  env.set("HOME", (dir / "home").string());
  env.set("CLAUDE_DATA_PATH", (dir / "data").string());
  // A long line without usage, so that the logs outweigh their summary.
  write_file(dir / "data/p/a.jsonl", usage_line("m1", "2025-06-15T11:05:00Z", 1000, 500) +
                                         R"({"type":"user","text":")" + std::string(100'000, 'x') +
                                         "\"}\n");
  write_file(dir / "config.toml", "[general]\nclaude_plan = \"pro\"\n");
  std::ostringstream warnings;
  const Config config(
      dir / "config.toml", [] { return fs::path(); }, warnings);
  const FixedClock clock(kNow);
  MemoryDebugLog log;
  {
    // No summary yet: the first cycle reads.
    UsageRefresh refresh(config, env, clock, log);
    EXPECT_EQ(refresh.state(), CycleState::FIRST);
    UsageData data;
    refresh.run(data);
    EXPECT_EQ(refresh.state(), CycleState::COMPLETE);
    EXPECT_EQ(data.current_sessions.size(), 1u);
    EXPECT_EQ(&data.current_sessions.list(), &refresh.session_manager().sessions());
    refresh.save_cache();
  }
  UsageRefresh refresh(config, env, clock, log);
  UsageData data;
  refresh.run(data);
  EXPECT_EQ(refresh.state(), CycleState::UNREAD) << "the first screen came from the summary";
  EXPECT_EQ(data.current_tokens, 1500.0);
  refresh.run(data);
  EXPECT_EQ(refresh.state(), CycleState::COMPLETE);

  fs::rename(dir / "data", dir / "gone");
  EXPECT_ANY_THROW(refresh.run(data));
  EXPECT_EQ(refresh.state(), CycleState::BROKEN);
  EXPECT_EQ(data.current_tokens, 1500.0) << "the last good figures stay";
  fs::rename(dir / "gone", dir / "data");
  refresh.run(data);
  EXPECT_EQ(refresh.state(), CycleState::COMPLETE);
  EXPECT_EQ(data.current_sessions.size(), 1u);
}

// A session cut by the moving 30-day edge while a later one grows: the
// totals kept between cycles are those of a refresh that starts afresh.
TEST(SessionTotals, FollowTheEdgeAndNewEntriesAsAFreshRefreshDoes) {
  TempDir dir;
  MapEnvironment env;
  env.set("HOME", (dir / "home").string());
  env.set("CLAUDE_DATA_PATH", (dir / "data").string());
  env.set("QUARSMITH_NO_CACHE", "1");
  const fs::path log_file = dir / "data/p/a.jsonl";
  // One window from 05:00 UTC (07:00 in Berlin), one in the middle, one now.
  write_file(log_file, usage_line("m1", "2025-05-16T05:10:00Z", 1000, 10) +
                           usage_line("m2", "2025-05-16T07:10:00Z", 2000, 20) +
                           usage_line("m3", "2025-06-01T10:00:00Z", 3000, 30) +
                           usage_line("m4", "2025-06-15T11:00:00Z", 4000, 40));
  write_file(dir / "config.toml", "[general]\nclaude_plan = \"pro\"\n");
  std::ostringstream warnings;
  const Config config(
      dir / "config.toml", [] { return fs::path(); }, warnings);
  FixedClock clock(utc("2025-06-15T05:00:00Z"));
  MemoryDebugLog log;
  UsageRefresh refresh(config, env, clock, log);
  UsageData data;
  refresh.run(data);
  ASSERT_EQ(data.session_totals.size(), 3u);
  // The edge passes m1, and the running session gains a line.
  clock.set(utc("2025-06-15T06:00:00Z"));
  std::ofstream(log_file, std::ios::app) << usage_line("m5", "2025-06-15T11:30:00Z", 500, 5);
  refresh.run(data);
  UsageRefresh fresh(config, env, clock, log);
  UsageData fresh_data;
  fresh.run(fresh_data);
  EXPECT_EQ(data.session_totals, fresh_data.session_totals);
  EXPECT_EQ(data.session_totals.front().weighted_tokens, 2020.0);
}

// Sessions no look-back reaches are held as tallies. Lines after a gap that
// left the organizer no session of its own, a late line in a tallied window,
// and a clock stepping back behind the tallying: each cycle holds what a
// fresh refresh holds, and its budgets sum as the whole list does.
TEST(Tallies, FollowGapsLateLinesAndAClockSteppingBackAsAFreshRefreshDoes) {
  TempDir dir;
  MapEnvironment env;
  env.set("HOME", (dir / "home").string());
  env.set("CLAUDE_DATA_PATH", (dir / "data").string());
  env.set("QUARSMITH_NO_CACHE", "1");
  const fs::path log_file = dir / "data/p/a.jsonl";
  write_file(log_file, usage_line("m1", "2025-06-14T05:10:00Z", 1000, 10) +
                           usage_line("m2", "2025-06-14T20:10:00Z", 2000, 20) +
                           usage_line("m3", "2025-06-15T10:00:00Z", 3000, 30));
  write_file(dir / "config.toml", "[general]\nclaude_plan = \"pro\"\n");
  std::ostringstream warnings;
  const Config config(
      dir / "config.toml", [] { return fs::path(); }, warnings);
  FixedClock clock(utc("2025-06-15T11:00:00Z"));
  MemoryDebugLog log;
  UsageRefresh refresh(config, env, clock, log);
  UsageData data;
  const auto starts = [](const UsageData& d) {
    std::vector<std::pair<UtcTime, std::size_t>> list;
    for (const Session& session : d.current_sessions) {
      list.emplace_back(session.start_time.utc, session.entries.size());
    }
    return list;
  };
  const auto expect_fresh = [&](const std::string& step, std::size_t tallies) {
    SCOPED_TRACE(step);
    refresh.run(data);
    UsageRefresh fresh(config, env, clock, log);
    UsageData fresh_data;
    fresh.run(fresh_data);
    ASSERT_NE(data.older_sessions, nullptr);
    ASSERT_NE(fresh_data.older_sessions, nullptr);
    EXPECT_EQ(*data.older_sessions, *fresh_data.older_sessions);
    EXPECT_EQ(data.older_sessions->size(), tallies);
    EXPECT_EQ(starts(data), starts(fresh_data));
    EXPECT_EQ(data.session_totals, fresh_data.session_totals);
    EXPECT_EQ(data.current_tokens, fresh_data.current_tokens);
    // The budgets' sums, tallies and all, equal those of the whole list.
    IncrementalReader reader(dir / "data");
    reader.read(Instant::from_utc(clock.now() - RECENT_LOOK_BACK));
    SessionManager whole(5, clock);
    const std::vector<Session>& all = whole.organize_sessions(reader.entries());
    for (const char* from :
         {"2025-06-01T00:00:00Z", "2025-06-14T06:00:00Z", "2025-06-15T10:20:00Z"}) {
      EXPECT_EQ(
          add_weighted_since(0.0, *data.older_sessions, data.current_sessions.list(), utc(from)),
          weighted_tokens_since(all, utc(from)))
          << from;
    }
  };
  expect_fresh("two windows tallied", 2);
  clock.set(utc("2025-06-16T12:00:00Z"));
  expect_fresh("a day later, none held in full", 3);
  std::ofstream(log_file, std::ios::app) << usage_line("m4", "2025-06-15T10:30:00Z", 400, 4);
  expect_fresh("a late line in a tallied window", 3);
  std::ofstream(log_file, std::ios::app) << usage_line("m5", "2025-06-16T11:50:00Z", 500, 5);
  expect_fresh("a line after the gap", 3);
  clock.set(utc("2025-06-15T11:30:00Z"));
  expect_fresh("the clock back behind the tallying", 2);
  clock.set(utc("2025-06-16T12:10:00Z"));
  expect_fresh("and on again", 3);
}

TEST(DebugBlocks, TokenInfoListsModelsInOrderOfAppearance) {
  const Instant t = Instant::from_utc(kNow);
  const std::vector<UsageEntry> entries = {
      {t, ModelType::SONNET_4, {1000, 234}, {}, {}, {}},
      {t, ModelType::OPUS_4, {2000, 469}, {}, {}, {}},
      {t, ModelType::HAIKU_4, {3, 0}, {}, {}, {}},
      {t, ModelType::SONNET_4, {10000, 0}, {}, {}, {}},
  };
  // The two Sonnet entries share one line: 1,000 + 234 + 10,000 = 11,234. Three tokens at 0.2 give
  // 0.6000000000000001 as a double and the text keeps that last digit, while the total, 11,234 +
  // 12,345 + 0.6, prints as 23,579.6.
  EXPECT_EQ(format_token_debug_block(entries),
            "=== TOKEN DEBUG INFO ===\n"
            "Total entries: 4\n"
            "CLAUDE SONNET 4: 11,234 raw -> 11,234.0 weighted (weight: 1.0x)\n"
            "CLAUDE OPUS 4: 2,469 raw -> 12,345.0 weighted (weight: 5.0x)\n"
            "CLAUDE HAIKU 4: 3 raw -> 0.6000000000000001 weighted (weight: 0.2x)\n"
            "Total weighted: 23,579.6\n");
  // With no entries the model lines drop out and the total reads 0, without the .0 that whole
  // figures carry above.
  EXPECT_EQ(format_token_debug_block({}),
            "=== TOKEN DEBUG INFO ===\nTotal entries: 0\nTotal weighted: 0\n");
}

TEST(DebugBlocks, WeightedCalculationWithAndWithoutSession) {
  const Session active = session_with(2, 1234.4);
  EXPECT_EQ(format_weighted_debug_block(&active, active.weighted_tokens()),
            "\n=== WEIGHTED TOKEN CALCULATION ===\n"
            "Current session raw tokens: 6,172\n"
            "Current session weighted tokens: 1,234.4\n"
            "Session started: 2025-06-15 10:00:00+00:00\n"
            "Using WEIGHTED tokens for display: 1,234.4\n"
            "MAX20 limit per session: 800,000 weighted tokens\n"
            "50% switch threshold: 400,000 weighted tokens\n");
  // A null session leaves out the three lines about it; the count still comes from the second
  // argument.
  EXPECT_EQ(format_weighted_debug_block(nullptr, 0),
            "\n=== WEIGHTED TOKEN CALCULATION ===\n"
            "Using WEIGHTED tokens for display: 0\n"
            "MAX20 limit per session: 800,000 weighted tokens\n"
            "50% switch threshold: 400,000 weighted tokens\n");
}

}  // namespace
}  // namespace quarsmith
