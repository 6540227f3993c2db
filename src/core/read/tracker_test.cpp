#include "core/read/tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/read/log_places.h"
#include "doubles/map_environment.h"
#include "test_support.h"
#include "tracker_fixture.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::at;
using quarsmith::testing::request_ids;
using quarsmith::testing::response_line;
using quarsmith::testing::TempDir;
using quarsmith::testing::utc;

// A tracker over a temporary directory that reports to nobody.
struct Fixture : quarsmith::testing::LogFolder {
  TokenTracker tracker() { return TokenTracker(dir.path(), env); }
};

// The newer file is read first and its copy claims the record key, so the copy in the older file
// is the one dropped.
TEST(TokenTracker, NewerFileWinsADuplicatedRecord) {
  Fixture f;
  // The same record (same five key parts) in both files; the cache count
  // shows which copy was delivered.
  f.write("old.jsonl", response_line("a", "2025-06-15T10:00:00Z", 5, 111) + "\n",
          "2025-06-15T11:00:00");
  // Written second but read first, because of its later modification time. Its lines keep their
  // order, so req_b comes before the shared record.
  f.write("new.jsonl",
          response_line("b", "2025-06-15T10:30:00Z", 7) + "\n" +
              response_line("a", "2025-06-15T10:00:00Z", 5, 222) + "\n",
          "2025-06-15T12:00:00");
  TokenTracker tracker = f.tracker();
  const std::vector<UsageEntry> entries = tracker.load_all_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].request_id, "req_b");
  EXPECT_EQ(entries[1].tokens.cache_read_tokens, 222);
  EXPECT_EQ(tracker.stats(), (TrackingStats{2, 2, 1, 0}));
  EXPECT_EQ(tracker.summary(), "📊 Processed 2 files, loaded 2 entries (1 duplicates filtered)");
}

TEST(TokenTracker, TimeBoundsAndModificationTimeSkip) {
  Fixture f;
  f.write("recent.jsonl",
          response_line("early", "2025-06-15T09:59:59.999999Z", 1) + "\n" +
              response_line("since", "2025-06-15T12:00:00+02:00", 2) + "\n" +  // 10:00 UTC
              response_line("until", "2025-06-15T11:00:00Z", 3) + "\n" +
              response_line("late", "2025-06-15T11:00:00.000001Z", 4) + "\n",
          "2025-06-15T12:00:00");
  f.write("edge.jsonl", response_line("edge", "2025-06-15T10:30:00Z", 5) + "\n",
          "2025-06-15T10:00:00");  // modified exactly at `since`: read
  f.write("stale.jsonl", response_line("stale", "2025-06-15T10:30:00Z", 6) + "\n",
          "2025-06-15T09:59:59.999999");

  TokenTracker tracker = f.tracker();
  // Both bounds are inclusive to the microsecond: 12:00 at +02:00 is 10:00 UTC and stays, 11:00:00
  // stays, and the lines one microsecond outside go. The edge entry comes last because its file is
  // older.
  const auto entries =
      tracker.load_all_entries(at("2025-06-15T10:00:00"), at("2025-06-15T11:00:00"));
  EXPECT_THAT(request_ids(entries), ::testing::ElementsAre("req_since", "req_until", "req_edge"));
  // The bounds compare points in time, yet the entry keeps the offset it was written with.
  EXPECT_EQ(entries[0].timestamp.offset, std::chrono::minutes{120});
  // Entries outside the bounds were still loaded; the stale file was not opened.
  EXPECT_EQ(tracker.stats(), (TrackingStats{2, 5, 0, 0}));

  // A second pass on the same tracker starts with fresh counters and no remembered keys; otherwise
  // the five records already read would count as duplicates. Without `since` the stale file is
  // opened too, giving 4 + 1 + 1 = 6.
  EXPECT_EQ(tracker.load_all_entries().size(), 6u);
  EXPECT_EQ(tracker.stats(), (TrackingStats{3, 6, 0, 0}));
}

// A line's key is remembered even when the line yields no entry. The good line therefore delivers
// nothing: it shares time, request id and message id with the null-model line before it.
TEST(TokenTracker, KeysOfDroppedLinesStillCount) {
  Fixture f;
  const std::string unreadable_time =
      R"({"timestamp":"soon","requestId":"r","message":{"id":"m","usage":{"input_tokens":1}}})";
  const std::string null_model =
      R"({"timestamp":"2025-06-15T10:00:00Z","requestId":"r","message":{"id":"m","model":null,"usage":{"input_tokens":1}}})";
  const std::string good_model =
      R"({"timestamp":"2025-06-15T10:00:00Z","requestId":"r","message":{"id":"m","model":"claude-opus-4","usage":{"input_tokens":1}}})";
  const std::string no_usage = R"({"type":"user","message":{"role":"user","content":"hi"}})";
  f.write("a.jsonl",
          unreadable_time + "\n" + unreadable_time + "\n" + null_model + "\n" + good_model + "\n" +
              no_usage + "\n" + no_usage + "\n",
          "2025-06-15T12:00:00");
  TokenTracker tracker = f.tracker();
  EXPECT_TRUE(tracker.load_all_entries().empty());
  // Six lines give no entry, two duplicates and one error, so at least three of them appear in no
  // counter.
  EXPECT_EQ(tracker.stats(), (TrackingStats{1, 0, 2, 1}));
}

TEST(TokenTracker, LinkLoopEndsAndItsCopiesCountAsDuplicates) {
  Fixture f;
  f.write("a.jsonl", response_line("a", "2025-06-15T10:00:00Z", 1) + "\n", "2025-06-15T12:00:00");
  // The link points back at the folder that holds it, so a.jsonl can be reached again through
  // loop/, loop/loop/ and so on; the pass has to stop descending by itself.
  fs::create_directory_symlink(f.dir.path(), f.dir / "loop");
  TokenTracker tracker = f.tracker();
  EXPECT_EQ(tracker.load_all_entries().size(), 1u);
  // The file itself and its copies at depths 1 to 5 below the loop.
  EXPECT_EQ(tracker.stats(), (TrackingStats{6, 1, 5, 0}));
}

TEST(TokenTracker, FindsItsDirectoryThroughTheEnvironment) {
  TempDir tmp;
  // HOME names a folder that is not created here, so the match must come from CLAUDE_DATA_PATH.
  MapEnvironment env{{"HOME", (tmp / "home").string()}, {"CLAUDE_DATA_PATH", tmp.path().string()}};
  EXPECT_EQ(TokenTracker(std::nullopt, env).folders,
            std::vector<std::filesystem::path>{tmp.path()});
  env.set("CLAUDE_DATA_PATH", (tmp / "missing").string());
  // With neither variable leading to a folder, the constructor itself throws, before a pass is
  // started.
  EXPECT_THROW(TokenTracker(std::nullopt, env), QuarsmithPathError);
}

// The figures are worked out line by line in tests/fixtures/README.md.
TEST(TokenTracker, ReadsTheProjectsLogFixture) {
  MapEnvironment env;
  TokenTracker tracker(quarsmith::testing::fixture_logs_dir(), env);
  const std::vector<UsageEntry> entries = tracker.load_all_entries();
  EXPECT_EQ(tracker.stats(), (TrackingStats{2, 8, 1, 5}));
  TokenCount total;
  int haiku = 0, sonnet = 0, opus = 0;
  std::vector<std::string> request_ids;
  for (const UsageEntry& entry : entries) {
    total = total + entry.tokens;
    haiku += entry.model == ModelType::HAIKU_4;
    sonnet += entry.model == ModelType::SONNET_4;
    opus += entry.model == ModelType::OPUS_4;
    request_ids.emplace_back(entry.request_id.value_or(""));
  }
  EXPECT_EQ(total, (TokenCount{32, 1674, 90920, 29920}));
  EXPECT_EQ(haiku, 3);
  EXPECT_EQ(sonnet, 4);
  EXPECT_EQ(opus, 1);
  // A response written as several lines gives one entry per line.
  EXPECT_EQ(std::count(request_ids.begin(), request_ids.end(), "req_01AbCheckoutSplit"), 3);
  const auto [first, last] = std::minmax_element(
      entries.begin(), entries.end(),
      [](const UsageEntry& a, const UsageEntry& b) { return a.timestamp < b.timestamp; });
  EXPECT_EQ(first->timestamp.utc, utc("2025-06-15T09:40:05.1"));
  EXPECT_EQ(last->timestamp.utc, utc("2025-06-15T10:02:00"));
}

TEST(TokenTracker, ReadsTheRealLogs) {
  QUARSMITH_SKIP_WITHOUT_REAL_LOGS();
  MapEnvironment env;
  TokenTracker tracker(quarsmith::testing::real_logs_dir() / "-src-deep-manifest", env);
  const std::vector<UsageEntry> entries = tracker.load_all_entries();
  // Figures worked out independently from the files with a short script.
  EXPECT_EQ(tracker.stats(), (TrackingStats{2, 197, 0, 0}));
  TokenCount total;
  int haiku = 0, opus = 0;
  for (const UsageEntry& entry : entries) {
    total = total + entry.tokens;
    haiku += entry.model == ModelType::HAIKU_4;
    opus += entry.model == ModelType::OPUS_4;
    EXPECT_EQ(entry.timestamp.offset, std::chrono::minutes{0});
    EXPECT_FALSE(entry.cost_usd.has_value());
  }
  EXPECT_EQ(total, (TokenCount{12918, 32490, 14369684, 493866}));
  // 20 + 177 = 197, so each loaded entry belongs to one of these two models.
  EXPECT_EQ(haiku, 20);
  EXPECT_EQ(opus, 177);
  const auto [first, last] = std::minmax_element(
      entries.begin(), entries.end(),
      [](const UsageEntry& a, const UsageEntry& b) { return a.timestamp < b.timestamp; });
  EXPECT_EQ(first->timestamp.utc, utc("2025-11-29T15:18:19.537"));
  EXPECT_EQ(last->timestamp.utc, utc("2025-11-29T17:11:28.749"));
}

}  // namespace
}  // namespace quarsmith
