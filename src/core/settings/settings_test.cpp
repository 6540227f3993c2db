#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "core/settings/config.h"
#include "test_support.h"

namespace quarsmith {
namespace {

Settings read(std::string_view toml) {
  return read_settings(merge_with_defaults(toml, "test.toml"));
}

TEST(ReadSettings, DefaultsComeInTheirTypes) {
  const Settings s = read_settings(config_defaults());
  EXPECT_EQ(s.refresh_rate.value(), 3.0);
  EXPECT_EQ(s.theme.value(), Theme::CYBERPUNK);
  EXPECT_TRUE(s.show_logo.value());
  EXPECT_FALSE(s.claude_plan.value().given);
  EXPECT_EQ(s.daily_budget.value(), std::nullopt);
  EXPECT_EQ(s.warning_threshold.value(), 0.8);
  EXPECT_EQ(s.time_format.value(), "24h");
  EXPECT_EQ(s.export_format.value(), "json");
  EXPECT_EQ(s.export_path.value(), std::nullopt);
  EXPECT_EQ(s.session_hours.value(), STANDARD_SESSION_HOURS);
  EXPECT_EQ(s.pause_threshold_minutes.value(), 10);
  EXPECT_FALSE(s.debug_mode.value());
}

// A bad value is kept, and refused with its message only where it is used.
TEST(ReadSettings, BadValuesEarnTheirKindsMessageWhenUsed) {
  struct Case {
    std::string_view file;
    std::function<void(const Settings&)> use;
    std::string_view message;
  };
  const Case cases[] = {
      {"[advanced]\nsession_hours = \"five\"\n", [](const Settings& s) { s.session_hours.value(); },
       "Setting session_hours must be a whole number, not \"five\""},
      {"[advanced]\npause_threshold_minutes = 2.5\n",
       [](const Settings& s) { s.pause_threshold_minutes.value(); },
       "Setting pause_threshold_minutes must be a whole number, not 2.5"},
      {"[general]\nrefresh_rate = \"fast\"\n", [](const Settings& s) { s.refresh_rate.value(); },
       "refresh_rate must be a number, not \"fast\""},
      {"[general]\ntheme = \"neon\"\n", [](const Settings& s) { s.theme.value(); },
       "Setting theme must be cyberpunk, matrix or minimal, not \"neon\""},
      {"[limits]\ndaily_budget = \"lots\"\n", [](const Settings& s) { s.daily_budget.value(); },
       "Setting daily_budget must be a number, not \"lots\""},
      {"general = 5\n", [](const Settings& s) { s.show_logo.raw(); },
       "Settings section 'general' is not a table"},
  };
  for (const Case& c : cases) {
    const Settings s = read(c.file);
    try {
      c.use(s);
      ADD_FAILURE() << c.file << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), std::string(c.message)) << c.file;
    }
    // Nothing else is stopped by it.
    if (c.file != "general = 5\n") {
      EXPECT_NO_THROW(s.debug_mode.value()) << c.file;
    }
  }
}

TEST(ReadSettings, ValuesWithTheirOwnRules) {
  const Settings s = read(
      "[general]\nrefresh_rate = -2\nshow_logo = \"no\"\nclaude_plan = 5\n"
      "[export]\nformat = 7\nexport_path = \"\"\n");
  // A negative rate stands for the default, raw value included.
  EXPECT_EQ(s.refresh_rate.value(), 3.0);
  EXPECT_EQ(s.refresh_rate.raw(), ConfigValue(std::int64_t{3}));
  EXPECT_TRUE(s.show_logo.value()) << "any non-empty value is on";
  EXPECT_TRUE(s.claude_plan.value().given);
  EXPECT_EQ(s.claude_plan.value().name, std::nullopt);
  EXPECT_EQ(s.export_format.value(), "7");
  EXPECT_EQ(s.export_path.value(), std::nullopt);
}

TEST(ReadSettings, ConfigReadsAgainAfterSet) {
  std::ostringstream warnings;
  Config config(
      std::nullopt, [] { return std::nullopt; }, warnings);
  config.set("session_hours", std::int64_t{6}, "advanced");
  EXPECT_EQ(config.values().session_hours.value(), 6);
  EXPECT_EQ(config.session_hours(), ConfigValue(std::int64_t{6}));
}

// A value the key refuses when the file is loaded reads as the default, in
// its type as by get().
TEST(ReadSettings, RefusedValuesReadAsTheirDefaults) {
  testing::TempDir dir;
  testing::write_file(dir / "config.toml", "[advanced]\nsession_hours = \"five\"\n");
  std::ostringstream warnings;
  Config config(
      dir / "config.toml", [] { return std::nullopt; }, warnings);
  EXPECT_NE(warnings.str(), "");
  EXPECT_EQ(config.values().session_hours.value(), STANDARD_SESSION_HOURS);
  EXPECT_EQ(config.session_hours(), config.get("session_hours", "advanced"));
  config.set("session_hours", std::int64_t{6}, "advanced");
  EXPECT_EQ(config.values().session_hours.value(), 6);
}

}  // namespace
}  // namespace quarsmith
