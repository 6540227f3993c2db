// `--demo` on a terminal as a user starts it: a running session from its own
// logs, a writer adding lines, and nothing left behind after Ctrl+C.
#include "cli/demo_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "cli/entry_test_support.h"
#include "doubles/map_environment.h"
#include "test_support.h"

namespace quarsmith {
namespace {

using testing::EntryTest;
using testing::ProcessResult;
using testing::TempDir;

// Waits up to `limit` for `dir` to be empty: the writer removes the demo's
// folder once the dashboard has gone.
bool empty_within(const std::filesystem::path& dir, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::is_empty(dir)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<int> entry_counts(const std::string& output) {
  std::vector<int> counts;
  const std::regex entries("Entries: ([0-9]+)");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), entries);
       it != std::sregex_iterator(); ++it) {
    counts.push_back(std::stoi((*it)[1]));
  }
  return counts;
}

TEST_F(EntryTest, DemoOnATerminalEndedByCtrlCLeavesNoFolderBehind) {
  const TempDir tmp;
  auto vars = env();
  vars["TMPDIR"] = tmp.path().string();
  vars["TERM"] = "xterm-256color";
  // The user's own data folder is not read: it holds nothing.
  std::filesystem::remove_all(home / "data");
  // Five screens a second apart: the writer adds a line every three seconds.
  const std::vector<testing::TerminalStep> steps = {
      {"Files:", [](pid_t, int) {}},
      {"Files:", [](pid_t, int) {}},
      {"Files:", [](pid_t, int) {}},
      {"Files:", [](pid_t, int) {}},
      {"Files:", [](pid_t, int terminal) { ASSERT_EQ(write(terminal, "\x03", 1), 1); }},
  };
  const ProcessResult result =
      testing::run_program_on_terminal({"--demo", "--no-logo", "--lang", "en", "--refresh", "1"},
                                       vars, 50, 80, steps, std::chrono::seconds(60));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("WARNING "), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("800,000 token limit"), std::string::npos);
  EXPECT_EQ(result.output.find("NO ACTIVE SESSION"), std::string::npos);
  EXPECT_NE(result.output.find("Thanks for using Quarsmith Monitor!"), std::string::npos);
  const std::vector<int> counts = entry_counts(result.output);
  ASSERT_GE(counts.size(), 5u);
  EXPECT_GT(counts.back(), counts.front());
  EXPECT_TRUE(empty_within(tmp.path(), std::chrono::seconds(10)));
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

// Whatever ends the dashboard, the folder goes with it.
TEST(Demo, FolderGoesWhenTheDashboardReturnsOrThrows) {
  const TempDir tmp;
  const MapEnvironment env{{"TMPDIR", tmp.path().string()}, {"CLAUDE_PLAN", "pro"}};
  std::filesystem::path seen;
  const int status =
      run_demo(env, 0.01, [&](const Environment& demo, const std::filesystem::path& settings) {
        seen = settings.parent_path();
        EXPECT_EQ(demo.get("CLAUDE_DATA_PATH"), (seen / "projects").string());
        EXPECT_EQ(demo.get("CLAUDE_PLAN"), std::nullopt);
        EXPECT_EQ(demo.get("TMPDIR"), tmp.path().string());
        EXPECT_EQ(std::filesystem::status(seen).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        EXPECT_TRUE(std::filesystem::exists(settings));
        return 7;
      });
  EXPECT_EQ(status, 7);
  EXPECT_FALSE(std::filesystem::exists(seen));
  EXPECT_THROW(run_demo(env, 0.01,
                        [](const Environment&, const std::filesystem::path&) -> int {
                          throw std::runtime_error("gone");
                        }),
               std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
}  // namespace quarsmith
