#include "core/settings/setting_checks.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

namespace quarsmith {
namespace {

using testing::TempDir;
using testing::write_file;

// Each key with a value of the wrong kind or outside its choices: one warning
// naming the key, the value and the default used instead.
TEST(SettingChecks, EachKeyRefusesWhatItCannotUse) {
  const struct {
    std::string_view file;
    std::string_view warning;
  } cases[] = {
      {"[general]\nrefresh_rate = \"fast\"", "refresh_rate = \"fast\" must be a number; using 3"},
      {"[general]\ntheme = \"neon\"",
       "theme = \"neon\" is none of \"cyberpunk\", \"matrix\" and \"minimal\"; using "
       "\"cyberpunk\""},
      {"[general]\nlanguage = \"fr\"",
       "language = \"fr\" is none of \"de\", \"en\" and \"auto\"; using \"de\""},
      {"[general]\nshow_logo = \"no\"", "show_logo = \"no\" must be true or false; using true"},
      {"[general]\nuse_neon_effects = 1", "use_neon_effects = 1 must be true or false; using true"},
      {"[general]\nauto_save_sessions = 0",
       "auto_save_sessions = 0 must be true or false; using false"},
      {"[limits]\ndaily_budget = \"lots\"",
       "daily_budget = \"lots\" must be a number; using no value"},
      {"[limits]\nweekly_budget = true", "weekly_budget = true must be a number; using no value"},
      {"[limits]\nmonthly_budget = [1]", "monthly_budget = [ 1 ] must be a number; using no value"},
      {"[limits]\nwarning_threshold = \"80%\"",
       "warning_threshold = \"80%\" must be a number; using 0.8"},
      {"[display]\ncompact_mode = \"yes\"",
       "compact_mode = \"yes\" must be true or false; using false"},
      {"[display]\nshow_cost = 0", "show_cost = 0 must be true or false; using true"},
      {"[display]\nshow_projections = \"false\"",
       "show_projections = \"false\" must be true or false; using true"},
      {"[display]\ntime_format = \"12\"",
       "time_format = \"12\" is none of \"24h\" and \"12h\"; using \"24h\""},
      {"[display]\nnumber_format = \"dot\"",
       "number_format = \"dot\" is none of \"comma\" and \"plain\"; using \"comma\""},
      {"[export]\nauto_export = \"on\"", "auto_export = \"on\" must be true or false; using false"},
      {"[export]\nexport_path = 5", "export_path = 5 must be a text; using no value"},
      {"[export]\ninclude_raw_data = 1", "include_raw_data = 1 must be true or false; using false"},
      {"[advanced]\nsession_hours = 4.5", "session_hours = 4.5 must be a whole number; using 5"},
      {"[advanced]\nlookback_hours = \"1\"",
       "lookback_hours = \"1\" must be a whole number; using 1"},
      {"[advanced]\ncache_timeout = 99999999999",
       "cache_timeout = 99999999999 must be a whole number; using 60"},
      {"[advanced]\ndebug_mode = \"true\"",
       "debug_mode = \"true\" must be true or false; using false"},
      {"[advanced]\npause_threshold_minutes = 2.5",
       "pause_threshold_minutes = 2.5 must be a whole number; using 10"},
  };
  for (const auto& c : cases) {
    const std::vector<RefusedSetting> refused =
        refused_settings(merge_with_defaults(std::string(c.file) + "\n", "test"));
    ASSERT_EQ(refused.size(), 1u) << c.file;
    EXPECT_EQ(refused[0].warning, "⚠️  Setting " + std::string(c.warning)) << c.file;
  }
}

TEST(SettingChecks, GoodValuesAndOtherKeysPass) {
  const std::string file =
      "[general]\nrefresh_rate = 2.5\ntheme = \"minimal\"\nlanguage = \"auto\"\n"
      "claude_plan = \"anything\"\nmine = \"kept\"\n"
      "[limits]\ndaily_budget = 150000\n"
      "[display]\ntime_format = \"12h\"\nnumber_format = \"plain\"\nshow_cost = false\n"
      "[export]\nformat = \"xml\"\n"
      "[advanced]\nsession_hours = 3\n[extra]\nx = 1\n";
  EXPECT_TRUE(refused_settings(merge_with_defaults(file, "test")).empty());
  EXPECT_TRUE(refused_settings(config_defaults()).empty());
}

// The run uses the default in place of a refused value; the file keeps the
// user's, and a value set for the run is taken as given.
TEST(SettingChecks, TheRunTakesTheDefaultAndTheFileKeepsTheValue) {
  TempDir dir;
  const std::string text = "[display]\ntime_format = \"12\"\nshow_cost = \"no\"\n";
  write_file(dir / "config.toml", text);
  std::ostringstream warnings;
  Config config(
      dir / "config.toml", [] { return std::filesystem::path(); }, warnings);
  EXPECT_EQ(config.time_format(), ConfigValue{std::string("24h")});
  EXPECT_EQ(config.show_cost(), ConfigValue{true});
  EXPECT_EQ(warnings.str(),
            "⚠️  Setting show_cost = \"no\" must be true or false; using true\n"
            "⚠️  Setting time_format = \"12\" is none of \"24h\" and \"12h\"; using \"24h\"\n");
  config.set("time_format", std::string("12h"), "display");
  EXPECT_EQ(config.time_format(), ConfigValue{std::string("12h")});
  config.set("claude_plan", std::string("pro"));
  ASSERT_TRUE(config.save());
  EXPECT_NE(testing::read_file(dir / "config.toml").find("show_cost = \"no\""), std::string::npos);
}

}  // namespace
}  // namespace quarsmith
