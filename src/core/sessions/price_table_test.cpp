#include "core/sessions/price_table.h"

#include <gtest/gtest.h>

namespace quarsmith {
namespace {

// Every row of the list, by the ids the logs use, dated and not.
TEST(PriceTable, EveryListPriceByFamilyAndVersion) {
  const struct {
    const char* model;
    double input, output;
  } cases[] = {
      {"claude-opus-5", 5, 25},
      {"claude-opus-4-8", 5, 25},
      {"claude-opus-4-7", 5, 25},
      {"claude-opus-4-6", 5, 25},
      {"claude-opus-4-5-20251101", 5, 25},
      {"claude-opus-4-1-20250805", 15, 75},
      {"claude-opus-4-20250514", 15, 75},
      {"claude-3-opus-20240229", 15, 75},
      {"claude-sonnet-5", 2, 10},
      {"claude-sonnet-4-6", 3, 15},
      {"claude-sonnet-4-5-20250929", 3, 15},
      {"claude-sonnet-4-20250514", 3, 15},
      {"claude-3-7-sonnet-20250219", 3, 15},
      {"claude-3-5-sonnet-20241022", 3, 15},
      {"claude-haiku-4-5-20251001", 1, 5},
      {"claude-3-5-haiku-20241022", 0.80, 4},
      {"claude-3-haiku-20240307", 0.25, 1.25},
      {"claude-fable-5", 10, 50},
      {"claude-mythos-5", 10, 50},
  };
  const PriceTable table;
  for (const auto& c : cases) {
    bool known = false;
    const TokenPrices p = table.prices(c.model, false, false, known);
    EXPECT_TRUE(known) << c.model;
    EXPECT_DOUBLE_EQ(p.input, c.input) << c.model;
    EXPECT_DOUBLE_EQ(p.output, c.output) << c.model;
    EXPECT_DOUBLE_EQ(p.cache_write, c.input * 1.25) << c.model;
    EXPECT_DOUBLE_EQ(p.cache_write_1h, c.input * 2) << c.model;
    EXPECT_DOUBLE_EQ(p.cache_read, c.input * 0.1) << c.model;
  }
}

TEST(PriceTable, ModifiersAndUnknownModels) {
  const PriceTable table;
  bool known = false;
  // Fast mode only where the model has one.
  EXPECT_DOUBLE_EQ(table.prices("claude-opus-5", true, false, known).output, 50);
  EXPECT_DOUBLE_EQ(table.prices("claude-opus-4-8", true, false, known).input, 10);
  EXPECT_DOUBLE_EQ(table.prices("claude-opus-4-5", true, false, known).input, 5);
  // In the US every price is a tenth higher.
  const TokenPrices us = table.prices("claude-haiku-4-5", false, true, known);
  EXPECT_DOUBLE_EQ(us.input, 1.1);
  EXPECT_DOUBLE_EQ(us.output, 5.5);
  EXPECT_DOUBLE_EQ(us.cache_read, 0.11);
  EXPECT_DOUBLE_EQ(table.prices("claude-opus-5", true, true, known).input, 11);
  // Unknown: priced as Sonnet 4.x, and said so.
  for (const char* model : {"gpt-9", "claude-sonnet-3", "claude-opus-4-9", "unknown", "",
                            "claude-opus", "claude-haiku-4-5-extra"}) {
    const TokenPrices p = table.prices(model, false, false, known);
    EXPECT_FALSE(known) << model;
    EXPECT_DOUBLE_EQ(p.input, 3) << model;
    EXPECT_DOUBLE_EQ(p.output, 15) << model;
  }
}

TEST(PriceTable, SettingsWinByTheLongestPrefix) {
  const PriceTable table({{"claude-opus", 1, 2, std::nullopt, std::nullopt, std::nullopt},
                          {"claude-opus-4-5", 4, 20, 1.5, 3.0, 0.5},
                          {"my-model", 7, 9, std::nullopt, std::nullopt, std::nullopt},
                          {"my-model", 8, 10, std::nullopt, std::nullopt, std::nullopt}});
  bool known = false;
  TokenPrices p = table.prices("claude-opus-4-5-20251101", true, false, known);
  EXPECT_TRUE(known);
  EXPECT_DOUBLE_EQ(p.input, 4);
  EXPECT_DOUBLE_EQ(p.output, 20);  // no fast price of its own
  EXPECT_DOUBLE_EQ(p.cache_write, 6);
  EXPECT_DOUBLE_EQ(p.cache_write_1h, 12);
  EXPECT_DOUBLE_EQ(p.cache_read, 2);
  p = table.prices("claude-opus-4-1", false, true, known);
  EXPECT_DOUBLE_EQ(p.input, 1.1);
  EXPECT_DOUBLE_EQ(p.cache_write, 1.375);
  // Of two equal prefixes the later entry.
  p = table.prices("my-model-2", false, false, known);
  EXPECT_TRUE(known);
  EXPECT_DOUBLE_EQ(p.input, 8);
}

// In = 1000, out = 100, 400 cache writes of which 100 for an hour, 2000
// reads, on Sonnet 4.5 (3/15): 0.003 + 0.0015 + 300 * 3.75e-6 + 100 * 6e-6 +
// 2000 * 0.3e-6 = 0.006825.
TEST(PriceTable, CostOfALineCacheIncluded) {
  const PriceTable table;
  UsageEntry entry;
  ResponseDetails details;
  details.model_name = SharedText::make("claude-sonnet-4-5-20250929");
  entry.tokens = TokenCount{1000, 100, 2000, 400};
  details.cache_write_1h_tokens = 100;
  bool known = false;
  EXPECT_NEAR(table.cost(entry, details, known), 0.006825, 1e-15);
  EXPECT_TRUE(known);
  // More one-hour writes than writes: no more than all of them.
  details.cache_write_1h_tokens = 900;
  EXPECT_NEAR(table.cost(entry, details, known), 0.003 + 0.0015 + 400 * 6e-6 + 0.0006, 1e-15);
  // A logged cost wins, zero included.
  entry.cost_usd = 0.0;
  EXPECT_EQ(table.cost(entry, details, known), 0.0);
  entry.cost_usd = 0.5;
  details.model_name = SharedText::make("who-knows");
  EXPECT_EQ(table.cost(entry, details, known), 0.5);
  EXPECT_TRUE(known);
  entry.cost_usd.reset();
  table.cost(entry, details, known);
  EXPECT_FALSE(known);
}

TEST(PriceTable, LabelsNameTheModelAsLogged) {
  const struct {
    const char* model;
    const char* label;
  } cases[] = {
      {"claude-opus-4-5-20251101", "opus-4-5"},
      {"claude-sonnet-4-5", "sonnet-4-5"},
      {"claude-3-5-haiku-20241022", "haiku-3-5"},
      {"claude-3-7-sonnet-20250219", "sonnet-3-7"},
      {"claude-3-opus-20240229", "opus-3"},
      {"claude-opus-4-20250514", "opus-4"},
      {"claude-haiku-4-5-20251001", "haiku-4-5"},
      {"claude-fable-5", "fable-5"},
      {"unknown", "unknown"},
      {"<synthetic>", "<synthetic>"},
      {"claude-next-20260101", "next"},
      {"gpt-4o", "gpt-4o"},
  };
  for (const auto& c : cases) EXPECT_EQ(model_label(c.model), c.label) << c.model;
}

}  // namespace
}  // namespace quarsmith
