// The figures tool's timers against the built program: a frame timer that
// no longer recognises the dashboard's bottom line would time out or stop the
// clock too early.
#include "program_runs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cli/demo_logs.h"
#include "test_support.h"
#include "ui/ansi.h"

namespace quarsmith::bench {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

class ProgramRunsTest : public ::testing::Test {
 protected:
  ProgramRunsTest() {
    fs::create_directories(home / "data");
    write_file(home / "xdg/quarsmith-monitor/config.toml", "[general]\nclaude_plan = \"max20\"\n");
  }

  ProgramCall call(std::vector<std::string> args) const {
    return {QUARSMITH_BINARY,
            std::move(args),
            {{"HOME", home.path().string()},
             {"XDG_CONFIG_HOME", (home / "xdg").string()},
             {"XDG_CACHE_HOME", (home / "cache").string()},
             {"CLAUDE_DATA_PATH", (home / "data").string()},
             {"TERM", "xterm-256color"}},
            {}};
  }
  void write_running_session() const {
    const fs::path file = demo_log_file(home / "data");
    fs::create_directories(file.parent_path());
    std::ofstream out(file);
    const auto now = std::chrono::time_point_cast<Microseconds>(std::chrono::system_clock::now());
    for (const std::string& line : demo_history(now)) out << line << '\n';
  }

  TempDir home;
};

TEST_F(ProgramRunsTest, FrameTimerStopsAtTheBottomLineOfTheFirstFrame) {
  struct Case {
    bool session;
    std::string last_line;
  };
  for (const Case& c :
       {Case{true, "| Term: 50x100 [NORMAL]"}, Case{false, "KEINE AKTIVE SESSION"}}) {
    if (c.session)
      write_running_session();
    else
      fs::remove_all(home / "data/-home-demo-webshop");
    const ProgramRun run =
        first_frame_on_terminal(call({"--no-logo"}), 50, 100, std::chrono::seconds(60));
    const std::size_t end = first_frame_end(run.output);
    ASSERT_NE(end, std::string::npos) << run.output;
    const std::string frame = run.output.substr(0, end);
    EXPECT_NE(frame.find(c.last_line), std::string::npos) << frame;
    EXPECT_TRUE(frame.ends_with(RESET));
    // Only the frame's bottom line ends it: the same frame without its last
    // byte is incomplete.
    EXPECT_EQ(first_frame_end(frame.substr(0, frame.size() - 1)), std::string::npos);
    EXPECT_GT(run.milliseconds, 0);
    // SIGTERM ends the program, which gives the terminal back on its way out.
    EXPECT_NE(run.output.find(ALT_SCREEN_OFF, end), std::string::npos);
  }
}

TEST_F(ProgramRunsTest, PipeRunGivesOutputErrorAndExitStatus) {
  write_running_session();
  const ProgramRun status = run_on_pipes(call({"--status"}));
  EXPECT_EQ(status.exit_code, 0) << status.error;
  EXPECT_TRUE(status.output.starts_with("🐺 Max20 ")) << status.output;
  EXPECT_EQ(status.error, "");

  const ProgramRun refused = run_on_pipes(call({"--status", "--export", "x.json"}));
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.error, "");
}

}  // namespace
}  // namespace quarsmith::bench
