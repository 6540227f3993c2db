#include "utils/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "test_support.h"

namespace quarsmith {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

std::filesystem::path script(const TempDir& dir, std::string_view name, std::string_view body) {
  std::filesystem::path file = dir / name;
  testing::write_file(file, "#!/bin/sh\n" + std::string(body) + "\n");
  ::chmod(file.c_str(), 0700);
  return file;
}

TEST(FindProgram, SearchesAbsoluteEntriesOfThePathOnly) {
  TempDir dir;
  const std::filesystem::path tool = script(dir, "tool", "exit 0");
  testing::write_file(dir / "plain", "not executable");
  EXPECT_EQ(find_program("tool", "relative:" + dir.path().string()), tool);
  EXPECT_EQ(find_program("plain", dir.path().string()), std::nullopt);
  EXPECT_EQ(find_program("tool", std::string("relative::")), std::nullopt);
  EXPECT_EQ(find_program("tool", std::nullopt), std::nullopt);
  EXPECT_EQ(find_program(tool.string(), std::nullopt), tool);
}

TEST(ChildProcesses, PassesArgumentsAndEnvironmentWithoutAShell) {
  TempDir dir;
  const std::filesystem::path record = dir / "record";
  const std::filesystem::path tool =
      script(dir, "tool", "printf '%s|%s|%s\\n' \"$1\" \"$2\" \"$GREETING\" > \"$OUT\"");
  ChildProcesses children;
  EXPECT_EQ(children.start({tool.string(), "a b", "$HOME;*"},
                           {"GREETING=hi there", "OUT=" + record.string()}, 5s, "tool"),
            std::nullopt);
  EXPECT_TRUE(children.wait_all().empty());
  EXPECT_EQ(children.running(), 0u);
  EXPECT_EQ(testing::read_file(record), "a b|$HOME;*|hi there\n");
}

TEST(ChildProcesses, ReportsFailuresAndKillsAtTheLimit) {
  TempDir dir;
  const std::filesystem::path fails = script(dir, "fails", "exit 3");
  // The sleep is a grandchild: the whole group goes at the limit.
  const std::filesystem::path hangs = script(dir, "hangs", "sleep 60; exit 0");
  ChildProcesses children;
  EXPECT_EQ(children.start({fails.string()}, {}, 5s, "fails"), std::nullopt);
  EXPECT_EQ(children.start({hangs.string()}, {}, 200ms, "hangs"), std::nullopt);
  EXPECT_EQ(children.start({"no-such-tool"}, {"PATH=" + dir.path().string()}, 1s, "missing"),
            "missing: no-such-tool not found");
  const auto before = std::chrono::steady_clock::now();
  std::vector<std::string> failures = children.wait_all();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
  std::sort(failures.begin(), failures.end());
  EXPECT_EQ(failures, (std::vector<std::string>{"fails: exited with status 3",
                                                "hangs: killed after 200 ms"}));
  EXPECT_EQ(children.running(), 0u);
}

TEST(ChildProcesses, PollNeverWaits) {
  TempDir dir;
  const std::filesystem::path hangs = script(dir, "hangs", "sleep 60");
  ChildProcesses children;
  ASSERT_EQ(children.start({hangs.string()}, {}, 60s, "hangs"), std::nullopt);
  EXPECT_TRUE(children.poll().empty());
  EXPECT_EQ(children.running(), 1u);
  // The destructor kills and reaps what still runs.
}

TEST(EnvironmentWith, ReplacesVariablesOfTheSameName) {
  ::setenv("QUARSMITH_CHILD_TEST", "old", 1);
  const std::vector<std::string> env = environment_with({{"QUARSMITH_CHILD_TEST", "new"}});
  ::unsetenv("QUARSMITH_CHILD_TEST");
  EXPECT_EQ(std::count(env.begin(), env.end(), "QUARSMITH_CHILD_TEST=new"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "QUARSMITH_CHILD_TEST=old"), 0);
}

}  // namespace
}  // namespace quarsmith
