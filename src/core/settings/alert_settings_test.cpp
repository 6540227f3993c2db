#include "core/settings/alert_settings.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

namespace quarsmith {
namespace {

struct Read {
  AlertSettings settings;
  std::vector<std::string> warnings;
};

Read read(std::string_view limits) {
  testing::TempDir dir;
  testing::write_file(dir / "config.toml", "[limits]\n" + std::string(limits));
  std::ostringstream config_warnings;
  const Config config(
      dir / "config.toml", [] { return std::filesystem::path(); }, config_warnings);
  Read out;
  out.settings = alert_settings(config, &out.warnings);
  return out;
}

TEST(AlertSettings, ThresholdsBudgetsAndCommand) {
  const std::vector<double> defaults{50, 80, 90};
  EXPECT_EQ(read("").settings, AlertSettings{});
  EXPECT_EQ(read("").settings.thresholds, defaults);
  // The middle threshold from the old key, a fraction or a percentage.
  EXPECT_EQ(read("warning_threshold = 0.75\n").settings.thresholds,
            (std::vector<double>{50, 75, 90}));
  EXPECT_EQ(read("warning_threshold = 85\n").settings.thresholds,
            (std::vector<double>{50, 85, 90}));
  // The list sets them all, sorted, whatever warning_threshold says.
  EXPECT_EQ(read("warning_threshold = 0.6\nalert_thresholds = [95, 0.7, 70]\n").settings.thresholds,
            (std::vector<double>{70, 95}));
  const AlertSettings full =
      read(
          "daily_budget = 150000\nweekly_budget = 5e5\nalerts = false\n"
          "alert_command = \"notify  --urgent $HOME\"\nalert_command_timeout = 2.5\n")
          .settings;
  EXPECT_EQ(full.daily_budget, 150000.0);
  EXPECT_EQ(full.weekly_budget, 500000.0);
  EXPECT_FALSE(full.enabled);
  // No shell: words split at blanks, $HOME stays as it is.
  EXPECT_EQ(full.command, (std::vector<std::string>{"notify", "--urgent", "$HOME"}));
  EXPECT_EQ(full.command_seconds, 2.5);
  EXPECT_EQ(read("alert_command = [\"/bin/my tool\", \"a b\"]\n").settings.command,
            (std::vector<std::string>{"/bin/my tool", "a b"}));
  // A budget of 0 is no budget, as the settings file has always meant it.
  EXPECT_EQ(read("daily_budget = 0\n").settings.daily_budget, std::nullopt);
}

TEST(AlertSettings, WrongKindsAreWarnedAboutAndLeftAtTheirDefaults) {
  const Read bad = read(
      "alerts = \"yes\"\nalert_thresholds = [50, \"x\"]\ndaily_budget = -3\n"
      "alert_command = [1, 2]\nalert_command_timeout = 0\n");
  EXPECT_EQ(bad.settings, AlertSettings{});
  EXPECT_EQ(bad.warnings.size(), 5u);
  EXPECT_NE(bad.warnings[0].find("limits.alerts = \"yes\""), std::string::npos);
}

}  // namespace
}  // namespace quarsmith
