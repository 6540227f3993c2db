// The language of a run as the user picks it: --lang over the setting
// language, "auto" following the locale, a wrong value named once.
#include <gtest/gtest.h>

#include <csignal>

#include "cli/entry_test_support.h"
#include "test_support.h"

namespace quarsmith {
namespace {

using testing::EntryTest;
using testing::ProcessResult;
using testing::write_file;

TEST_F(EntryTest, StatusLineLanguageFromTheOptionTheSettingOrTheLocale) {
  const struct {
    std::string setting;
    std::vector<std::string> args;
    std::string lang;
    std::string line;
  } cases[] = {
      {"", {"--status"}, "en_US.UTF-8", "🐺 Pro · Keine aktive Session\n"},
      {"", {"--status", "--lang", "en"}, "", "🐺 Pro · No active session\n"},
      {"language = \"en\"\n", {"--status"}, "", "🐺 Pro · No active session\n"},
      {"language = \"en\"\n", {"--status", "--lang", "de"}, "", "🐺 Pro · Keine aktive Session\n"},
      {"language = \"auto\"\n", {"--status"}, "en_GB.UTF-8", "🐺 Pro · No active session\n"},
      {"language = \"auto\"\n", {"--status"}, "de_DE.UTF-8", "🐺 Pro · Keine aktive Session\n"},
  };
  for (const auto& c : cases) {
    write_file(settings_file(), "[general]\nclaude_plan = \"pro\"\n" + c.setting);
    auto vars = env();
    if (!c.lang.empty()) vars["LANG"] = c.lang;
    const ProcessResult result = testing::run_program(c.args, vars);
    EXPECT_EQ(result.output, c.line) << c.setting << c.args.back();
    EXPECT_EQ(result.error, "");
  }
}

TEST_F(EntryTest, ALanguageSettingThatNamesNoneIsNamedAndGermanServes) {
  write_file(settings_file(), "[general]\nclaude_plan = \"pro\"\nlanguage = \"fr\"\n");
  const ProcessResult status = run({"--status"});
  EXPECT_EQ(status.output, "🐺 Pro · Keine aktive Session\n");
  EXPECT_EQ(
      status.error,
      "⚠️  Setting language = \"fr\" is none of \"de\", \"en\" and \"auto\"; using \"de\"\n");

  const ProcessResult dashboard =
      testing::run_program_and_signal({"--no-logo"}, env(), "KEINE AKTIVE SESSION", SIGINT);
  EXPECT_NE(dashboard.output.find("⚠️  Setting language = \"fr\""), std::string::npos);
  EXPECT_NE(dashboard.output.find("KEINE AKTIVE SESSION"), std::string::npos);
  EXPECT_EQ(dashboard.exit_code, 0);
}

TEST_F(EntryTest, TheDashboardInEnglishFromSplashToGoodbye) {
  store_plan("pro");
  const ProcessResult result =
      testing::run_program_and_signal({"--lang", "en"}, env(), "NO ACTIVE SESSION", SIGINT);
  EXPECT_NE(result.output.find("Loading Claude usage data..."), std::string::npos);
  EXPECT_NE(result.output.find("[Ctrl+C] Quit"), std::string::npos);
  EXPECT_TRUE(result.output.ends_with(
      "\n🐺 Thanks for using Quarsmith Monitor!\nVisit " +
      std::string(QUARSMITH_WEBSITE).substr(std::string(QUARSMITH_WEBSITE).find("://") + 3) +
      " for more tools\n\n"))
      << result.output;
  EXPECT_EQ(result.output.find("Beenden"), std::string::npos);
  EXPECT_EQ(result.exit_code, 0);
}

}  // namespace
}  // namespace quarsmith
