/*
 * Checks the plan choice, the exact wording of the debug texts and the counting of file names.
 * Times hang on kNow, and session_with builds sessions of a wanted weight around it, so each
 * threshold can be hit exactly and then passed by one Haiku token, a step of 0.2. The counting
 * test works on real files in a temporary directory.
 */
#include "ui/refresh_cycle.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace quarsmith {
namespace {

using testing::TempDir;
using testing::utc;
using testing::write_file;

const UtcTime kNow = utc("2025-06-15T12:30:00");

// A session starting `hours_ago` before kNow whose weighted total is `weighted`
// (Haiku entries, so fractions are possible: 0.2 per token).
Session session_with(int hours_ago, double weighted) {
  const Instant start = Instant::from_utc(kNow - std::chrono::hours(hours_ago));
  Session session(start, start);
  // At 0.2 a token five tokens make one weighted unit. Adding 0.5 rounds to the nearest whole
  // number, because a product such as 39,600.2 × 5 may come out just under 198,001 and the cast
  // would drop a token.
  const auto tokens = static_cast<std::int64_t>(weighted * 5 + 0.5);
  session.add_entry({session.start_time, ModelType::HAIKU_4, {tokens, 0}, {}, {}, {}}, kNow);
  return session;
}

// With no setting and no environment value, only the sessions decide.
std::optional<std::string> guess(std::vector<Session> sessions) {
  return detect_plan(ConfigValue{}, std::nullopt, sessions, kNow).plan;
}

TEST(DetectPlan, SettingsThenEnvironmentThenUsage) {
  EXPECT_EQ(detect_plan(std::string("max20"), "pro", {}, kNow).plan, "max20");
  // Not a key because of the capital letter: the environment decides.
  EXPECT_EQ(detect_plan(std::string("Max5"), "MAX5", {}, kNow).plan, "max5");
  // An unknown environment value gives no plan at all, not a guess.
  EXPECT_EQ(detect_plan(std::string("gold"), "platinum", {}, kNow).plan, std::nullopt);
  // A number is no plan key and an empty variable counts as unset, so the peak of 50,000 decides.
  EXPECT_EQ(detect_plan(std::int64_t{5}, "", {session_with(1, 50'000)}, kNow).plan, "max5");
  EXPECT_EQ(detect_plan(ConfigValue{}, std::nullopt, {}, kNow).plan, "pro");
}

TEST(DetectPlan, UsageThresholdsAreStrict) {
  EXPECT_EQ(guess({session_with(1, 39'600)}), "pro");
  EXPECT_EQ(guess({session_with(1, 39'600.2)}), "max5");
  EXPECT_EQ(guess({session_with(1, 176'000)}), "max5");
  // Peak just over 176,000; the day total decides between max5 and max20.
  EXPECT_EQ(guess({session_with(1, 176'000.2), session_with(6, 223'999.8)}), "max5");
  // 176,000.2 + 223,999.8 is 400,000 and not over it; one more token makes 400,000.2 and tips the
  // choice.
  EXPECT_EQ(guess({session_with(1, 176'000.2), session_with(6, 224'000)}), "max20");
  EXPECT_EQ(guess({session_with(1, 300'000), session_with(6, 100'000)}), "max5");
  // The peak alone is enough here; the day total is far below 400,000.
  EXPECT_EQ(guess({session_with(1, 300'000.2)}), "max20");
  // A session that started 25 hours ago does not count toward the day.
  EXPECT_EQ(guess({session_with(1, 176'000.2), session_with(25, 300'000)}), "max5");
}

TEST(DebugBlocks, TokenInfoListsModelsInOrderOfAppearance) {
  const Instant t = Instant::from_utc(kNow);
  const std::vector<UsageEntry> entries = {
      {t, ModelType::SONNET_4, {1000, 234}, {}, {}, {}},
      {t, ModelType::OPUS_4, {2000, 469}, {}, {}, {}},
      {t, ModelType::HAIKU_4, {3, 0}, {}, {}, {}},
      {t, ModelType::SONNET_4, {10000, 0}, {}, {}, {}},
  };
  // Sonnet adds 1,234 + 10,000, and Opus turns 2,469 into 12,345. Three Haiku tokens show the
  // unrounded product of 3 and 0.2, so the text also pins the shortest exact form of a number.
  EXPECT_EQ(format_token_debug_block(entries),
            "=== TOKEN DEBUG INFO ===\n"
            "Total entries: 4\n"
            "CLAUDE SONNET 4: 11,234 raw -> 11,234.0 weighted (weight: 1.0x)\n"
            "CLAUDE OPUS 4: 2,469 raw -> 12,345.0 weighted (weight: 5.0x)\n"
            "CLAUDE HAIKU 4: 3 raw -> 0.6000000000000001 weighted (weight: 0.2x)\n"
            "Total weighted: 23,579.6\n");
  EXPECT_EQ(format_token_debug_block({}),
            "=== TOKEN DEBUG INFO ===\nTotal entries: 0\nTotal weighted: 0\n");
}

TEST(DebugBlocks, WeightedCalculationWithAndWithoutSession) {
  // 1,234.4 weighted units are 6,172 Haiku tokens. The start passed in is 10:30, while the block
  // is expected to name 10:00.
  const Session active = session_with(2, 1234.4);
  EXPECT_EQ(format_weighted_debug_block(&active, active.weighted_tokens()),
            "\n=== WEIGHTED TOKEN CALCULATION ===\n"
            "Current session raw tokens: 6,172\n"
            "Current session weighted tokens: 1,234.4\n"
            "Session started: 2025-06-15 10:00:00+00:00\n"
            "Using WEIGHTED tokens for display: 1,234.4\n"
            "MAX20 limit per session: 800,000 weighted tokens\n"
            "50% switch threshold: 400,000 weighted tokens\n");
  EXPECT_EQ(format_weighted_debug_block(nullptr, 0),
            "\n=== WEIGHTED TOKEN CALCULATION ===\n"
            "Using WEIGHTED tokens for display: 0\n"
            "MAX20 limit per session: 800,000 weighted tokens\n"
            "50% switch threshold: 400,000 weighted tokens\n");
  EXPECT_EQ(format_plan_line(std::nullopt, 44'000), "[dim]Plan: None (44,000 Tokens)[/dim]");
}

TEST(CountJsonlNames, CountsEveryNameAtAnyDepthWithoutFollowingLinks) {
  TempDir dir;
  for (const char* name : {"a.jsonl", ".hidden/b.jsonl", "p/.c.jsonl", "1/2/3/4/5/6/7/deep.jsonl",
                           "p/d.JSONL", "p/e.txt"}) {
    write_file(dir / name, "");
  }
  std::filesystem::create_directories(dir / "dir.jsonl");
  // If the link were followed, p/.c.jsonl would be counted twice.
  std::filesystem::create_directory_symlink(dir / "p", dir / "linked");
  // Four files plus the directory named dir.jsonl; ignoring case adds p/d.JSONL.
  EXPECT_EQ(count_jsonl_names(dir.path(), false), 5);
  EXPECT_EQ(count_jsonl_names(dir.path(), true), 6);
  EXPECT_EQ(count_jsonl_names(dir / "absent", false), 0);
}

}  // namespace
}  // namespace quarsmith
