/*
 * Pins how model names are classified, which table values belong to a class, and the arithmetic on
 * token counts. Records come from entry(), which leaves the logged cost empty. Doubles are
 * compared with EXPECT_EQ, so a mathematically equal rewrite of a formula can still fail here.
 */
#include "models/usage.h"

#include <gtest/gtest.h>

namespace quarsmith {
namespace {

// The 3-series names appear with and without a date because the date changes their class. "gpt-4"
// shows that a 4 without a family word is not enough.
TEST(ModelType, ClassifiesNamesInRuleOrder) {
  const struct {
    const char* name;
    ModelType expected;
  } cases[] = {
      {"claude-opus-4-20250514", ModelType::OPUS_4},
      {"claude-sonnet-4-20250514", ModelType::SONNET_4},
      {"claude-3-opus-20240229", ModelType::OPUS_4},  // the date holds a 4
      {"claude-3-sonnet-20240229", ModelType::SONNET_4},
      {"claude-3-haiku-20240307", ModelType::HAIKU_4},
      {"claude-3-opus", ModelType::OPUS_3},
      {"claude-3-sonnet", ModelType::SONNET_3},
      {"claude-3-haiku", ModelType::HAIKU_3},
      {"claude-3-5-sonnet-20241022", ModelType::SONNET_4},
      {"claude-3-5-sonnet", ModelType::SONNET_4},
      {"CLAUDE-OPUS-4", ModelType::OPUS_4},
      {"gpt-4", ModelType::UNKNOWN},
      {"unknown", ModelType::UNKNOWN},
      {"", ModelType::UNKNOWN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModelType::from_string(c.name), c.expected) << c.name;
  }
}

TEST(ModelType, UnknownIsPricedAndWeightedAsSonnet) {
  const ModelType unknown = ModelType::UNKNOWN;
  EXPECT_EQ(unknown.weight(), 1.0);
  EXPECT_EQ(unknown.display_name(), "UNKNOWN MODEL");
  EXPECT_EQ(unknown.input_price(), 3.0);
  EXPECT_EQ(unknown.output_price(), 15.0);
  EXPECT_EQ(ModelType(ModelType::HAIKU_3).display_name(), "CLAUDE-3-HAIKU");
  EXPECT_EQ(ModelType(ModelType::OPUS_4).value(), "claude-opus-4");
}

// Only the family prefix goes, so the series digit survives; "unknown" has no prefix and comes
// back whole.
TEST(ModelType, ShortNamesKeepTheSeriesApart) {
  EXPECT_EQ(ModelType(ModelType::OPUS_4).short_name(), "opus-4");
  EXPECT_EQ(ModelType(ModelType::SONNET_3).short_name(), "3-sonnet");
  EXPECT_EQ(ModelType(ModelType::UNKNOWN).short_name(), "unknown");
}

// The three nullopts are cost_usd, request_id and message_id, in member order.
UsageEntry entry(ModelType model, TokenCount tokens) {
  return UsageEntry{Instant{}, model, tokens, std::nullopt, std::nullopt, std::nullopt};
}

TEST(UsageEntry, CostAndWeightFollowTheExactDoubleOperations) {
  // Exact comparisons: each literal is the shortest text of the expected
  // double, which is not the decimal result (0.0105, 0.6).
  EXPECT_EQ(entry(ModelType::SONNET_4, {1000, 500}).calculate_cost(), 0.010499999999999999);
  const UsageEntry opus = entry(ModelType::OPUS_4, {1'000'000, 1'000'000});
  EXPECT_EQ(opus.calculate_cost(), 90.0);
  EXPECT_EQ(opus.weighted_tokens(), 10'000'000.0);
  // Input and output each cost 0.0005 dollars, and 2400 active tokens times 0.2 give 480.
  const UsageEntry haiku = entry(ModelType::HAIKU_4, {2000, 400});
  EXPECT_EQ(haiku.calculate_cost(), 0.001);
  EXPECT_EQ(haiku.weighted_tokens(), 480.0);
  // 0.2 has no exact double, so three times it lands just above 0.6.
  EXPECT_EQ(entry(ModelType::HAIKU_4, {3, 0}).weighted_tokens(), 0.6000000000000001);
  const UsageEntry cache_only = entry(ModelType::OPUS_4, {0, 0, 700, 900});
  EXPECT_EQ(cache_only.weighted_tokens(), 0.0);
  EXPECT_EQ(cache_only.calculate_cost(), 0.0);
}

TEST(TokenCount, AddsEveryCounter) {
  const TokenCount sum = TokenCount{1, 2, 3, 4} + TokenCount{10, 20, 30, 40};
  EXPECT_EQ(sum, (TokenCount{11, 22, 33, 44}));
  EXPECT_EQ(sum.total_active_tokens(), 33);
}

}  // namespace
}  // namespace quarsmith
