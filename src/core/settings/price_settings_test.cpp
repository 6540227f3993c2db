#include "core/settings/price_settings.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

namespace quarsmith {
namespace {

using quarsmith::testing::TempDir;
using quarsmith::testing::write_file;

std::vector<PriceSetting> prices_of(const std::string& toml, std::string& warnings) {
  TempDir dir;
  write_file(dir / "config.toml", toml);
  std::ostringstream load_warnings;
  const Config config(
      dir / "config.toml", [] { return std::filesystem::path(); }, load_warnings);
  std::ostringstream out;
  std::vector<PriceSetting> prices = price_settings(config, out);
  warnings = load_warnings.str() + out.str();
  return prices;
}

TEST(PriceSettings, GoodEntriesInTheirOrder) {
  std::string warnings;
  const std::vector<PriceSetting> prices = prices_of(
      "[prices]\n\"claude-opus-4-5\" = { input = 4, output = 20.5 }\n"
      "my-model = { input = 1, output = 2, cache_write = 1.5, cache_write_1h = 3, "
      "cache_read = 0 }\n",
      warnings);
  EXPECT_EQ(warnings, "");
  ASSERT_EQ(prices.size(), 2U);
  EXPECT_EQ(prices[0],
            (PriceSetting{"claude-opus-4-5", 4, 20.5, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(prices[1], (PriceSetting{"my-model", 1, 2, 1.5, 3.0, 0.0}));
  EXPECT_TRUE(prices_of("[general]\nclaude_plan = \"pro\"\n", warnings).empty());
  EXPECT_EQ(warnings, "");
}

// A bad entry is left out with a warning; the good ones still count.
TEST(PriceSettings, BadEntriesWarnAndAreLeftOut) {
  const struct {
    const char* entry;
    const char* problem;
  } cases[] = {
      {"a = 5", "is not a table like { input = 3, output = 15 }"},
      {"a = { input = 5 }", "needs both input and output"},
      {"a = { input = -1, output = 2 }", "input is not a number from 0 to 1000000"},
      {"a = { input = 1, output = \"2\" }", "output is not a number from 0 to 1000000"},
      {"a = { input = 1, output = 2, cache_read = nan }",
       "cache_read is not a number from 0 to 1000000"},
      {"a = { input = 1, output = 2e7 }", "output is not a number from 0 to 1000000"},
      {"a = { input = 1, output = 2, color = 3 }", "has an unknown key color"},
  };
  for (const auto& c : cases) {
    std::string warnings;
    const std::vector<PriceSetting> prices = prices_of(
        std::string("[prices]\n") + c.entry + "\nb = { input = 1, output = 2 }\n", warnings);
    ASSERT_EQ(prices.size(), 1U) << c.entry;
    EXPECT_EQ(prices[0].model_prefix, "b");
    EXPECT_EQ(warnings, std::string("⚠️  Error loading config: prices entry \"a\" ") +
                            c.problem + "; the entry is left out\n")
        << c.entry;
  }
  std::string warnings;
  EXPECT_TRUE(prices_of("prices = 3\n", warnings).empty());
  EXPECT_EQ(warnings,
            "⚠️  Error loading config: prices is not a table; using the built-in prices\n");
}

}  // namespace
}  // namespace quarsmith
