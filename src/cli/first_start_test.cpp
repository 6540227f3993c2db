// The first start without a plan in the settings: the question and its
// answers in either language, and no question where CLAUDE_PLAN has told.
#include <gtest/gtest.h>

#include <csignal>

#include "cli/entry_test_support.h"
#include "test_support.h"

namespace quarsmith {
namespace {

using testing::EntryTest;
using testing::kEnterScreen;
using testing::kMenu;
using testing::ProcessResult;
using testing::read_file;

constexpr std::string_view kEnglishMenu =
    "\n⚠️  Claude plan not configured!\n"
    "\nWhich Claude plan do you use?\n\n"
    "  1) Pro    (44,000 tokens)\n"
    "  2) Max5   (220,000 tokens)\n"
    "  3) Max20  (800,000 tokens)\n\n"
    "Choose 1-3: ";

std::string before_screen(const ProcessResult& result) {
  return result.output.substr(0, result.output.find(kEnterScreen));
}

class FirstStartTest : public EntryTest {
 protected:
  ProcessResult dashboard(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& vars,
                          const std::string& input) {
    return testing::run_program_and_signal(args, vars, "\x1b[?25l", SIGINT, input);
  }
};

TEST_F(FirstStartTest, AClaudePlanThatNamesAPlanAsksNothingAndSavesNothing) {
  const struct {
    std::string plan;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"max5",
       {"--no-logo"},
       "Tarif aus CLAUDE_PLAN: Max5 (dauerhaft setzen: quarsmith-monitor --set-plan max5)\n"},
      {"MAX20",
       {"--no-logo", "--lang", "en"},
       "Plan from CLAUDE_PLAN: Max20 (to set it for good: quarsmith-monitor --set-plan max20)\n"},
  };
  for (const auto& c : cases) {
    auto vars = env();
    vars["CLAUDE_PLAN"] = c.plan;
    // An answer waiting on standard input is never read.
    const ProcessResult result = dashboard(c.args, vars, "1\n");
    EXPECT_EQ(before_screen(result), c.line);
    EXPECT_NE(result.output.find(kEnterScreen), std::string::npos);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(settings_file()).find("claude_plan"), std::string::npos);
  }
}

TEST_F(FirstStartTest, AClaudePlanThatNamesNoPlanLeavesTheQuestion) {
  for (const std::string plan : {"gold", ""}) {
    auto vars = env();
    vars["CLAUDE_PLAN"] = plan;
    const ProcessResult result = dashboard({"--no-logo"}, vars, "1\n");
    EXPECT_EQ(before_screen(result), std::string(kMenu) + "\n✅ Tarif gesetzt: PRO\n\n") << plan;
    EXPECT_NE(read_file(settings_file()).find("claude_plan = \"pro\"\n"), std::string::npos);
    std::filesystem::remove(settings_file());
  }
}

// A typo in the plan changes the allowance: named, on every run that reads it.
TEST_F(FirstStartTest, AMistypedPlanIsNamed) {
  testing::write_file(settings_file(), "[general]\nclaude_plan = \"max50\"\n");
  const std::string warning =
      "⚠️  Setting claude_plan = \"max50\" is none of \"pro\", \"max5\" and \"max20\"; the "
      "plan "
      "comes from CLAUDE_PLAN or the usage\n";
  const ProcessResult status = run({"--status"});
  EXPECT_EQ(status.error, warning);
  EXPECT_EQ(status.exit_code, 0);
  const ProcessResult report = run({"--report", "daily"});
  EXPECT_EQ(report.error, warning);
  const ProcessResult shown = dashboard({"--no-logo"}, env(), "");
  EXPECT_TRUE(shown.output.starts_with(warning)) << shown.output;
}

// The question in English, answered from a pipe, refused, or met by the end
// of input, as scripts rely on.
TEST_F(FirstStartTest, TheQuestionInEnglish) {
  const ProcessResult answered = dashboard({"--no-logo", "--lang", "en"}, env(), "2\n");
  EXPECT_EQ(before_screen(answered), std::string(kEnglishMenu) + "\n✅ Plan set: MAX5\n\n");
  EXPECT_NE(read_file(settings_file()).find("claude_plan = \"max5\"\n"), std::string::npos);
  // The option holds for this run only.
  EXPECT_NE(read_file(settings_file()).find("language = \"de\"\n"), std::string::npos);
  std::filesystem::remove(settings_file());

  const ProcessResult refused = run({"--no-logo", "--lang", "en"}, "7\n");
  EXPECT_EQ(refused.output,
            std::string(kEnglishMenu) + "❌ Invalid choice. Use --set-plan pro/max5/max20\n");
  EXPECT_EQ(refused.exit_code, 0);

  const ProcessResult ended = run({"--no-logo", "--lang", "en"}, "");
  EXPECT_TRUE(ended.output.starts_with(kEnglishMenu)) << ended.output;
  EXPECT_EQ(ended.exit_code, 1);
  EXPECT_EQ(read_file(settings_file()).find("claude_plan"), std::string::npos);
}

}  // namespace
}  // namespace quarsmith
