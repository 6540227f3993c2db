/*
 * Pins the debug blocks' text character by character, so a change in wording, digit grouping or
 * rounding fails here.
 */
#include "core/usage/usage_refresh.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"

namespace quarsmith {
namespace {

using testing::utc;

using testing::kNow;
using testing::session_with;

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
