// Runs the built program as a user would: temporary HOME, settings and data
// directories, piped input, and checks output, files and exit status.
#include "cli/main_command.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sstream>

#include "cli/entry_test_support.h"
#include "cli/help_text.h"
#include "core/sessions/plan.h"
#include "core/settings/config.h"
#include "test_support.h"
#include "ui/box_helper.h"
#include "utils/interrupt.h"
#include "utils/numbers.h"

namespace quarsmith {
namespace {

using testing::EntryTest;
using testing::kBanner;
using testing::kEnterScreen;
using testing::kLeaveScreen;
using testing::kMenu;
using testing::ProcessResult;
using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

TEST_F(EntryTest, VersionAndHelpEndBeforeAnyStep) {
  for (const char* flag : {"--version", "-V"}) {
    const ProcessResult version = run({flag});
    EXPECT_EQ(version.output, "quarsmith-monitor, version " QUARSMITH_VERSION "\n");
    EXPECT_EQ(version.exit_code, 0);
  }

  for (const char* flag : {"--help", "-h"}) {
    const ProcessResult help = run({flag});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* text :
         {"Run modes:\n", "Display:\n", "Reports:\n", "Files and environment:\n", "Examples:\n",
          "man quarsmith-monitor", QUARSMITH_WEBSITE, "seconds between two screens (default: 3)",
          "save your Claude plan: pro, max5 or max20", "CLAUDE_PLAN", "--demo", "--lang"}) {
      EXPECT_NE(help.output.find(text), std::string::npos) << text;
    }
    // No example shows an option that changes nothing.
    EXPECT_EQ(help.output.find("  quarsmith-monitor --budget"), std::string::npos);
    std::istringstream lines(help.output);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(get_display_width(line), HELP_MAX_COLUMNS) << line;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

// Every kind of refused command line: exit status 2, one line on standard
// error naming the problem, and nothing started.
TEST_F(EntryTest, UsageErrorsExitWithStatusTwoAndOneLine) {
  const struct {
    std::vector<std::string> args;
    std::string_view says;
  } cases[] = {
      {{"--refresh", "abc"}, "--refresh: must be a whole number of seconds, 0 or more, not abc"},
      {{"--refresh", "-5"}, "--refresh: must be a whole number of seconds, 0 or more, not -5"},
      {{"--refresh=-1"}, "not -1"},
      {{"-r", "1e400"}, "must be a whole number of seconds"},
      {{"--refresh", "99999999999999999999"}, "99999999999999999999 is too large a number"},
      {{"--budget", "1.5"}, "--budget: must be a whole number of tokens, not 1.5"},
      {{"--theme", "Matrix"}, "--theme: must be cyberpunk, matrix or minimal, not Matrix"},
      {{"--lang", "fr"}, "--lang: must be de or en, not fr"},
      {{"--set-plan", "gold"}, "--set-plan: must be pro, max5 or max20, not gold"},
      {{"--report", "yearly"}, "--report: must be daily, weekly, monthly or windows"},
      {{"--bogus", "positional"}, "unknown option or argument: --bogus positional"},
      {{"--refresh"}, "--refresh needs a value"},
      {{"--json"}, "--json needs --report or --status"},
      {{"--since", "2025-01-01"}, "--since requires --report"},
      {{"--status", "--export", "x.json"}, "excludes"},
      {{"--demo", "--report", "daily"}, "excludes"},
  };
  for (const auto& c : cases) {
    const ProcessResult result = run(c.args);
    EXPECT_EQ(result.exit_code, 2) << c.args[0];
    EXPECT_EQ(result.output, "") << c.args[0];
    EXPECT_TRUE(result.error.starts_with("quarsmith-monitor: ")) << result.error;
    EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
    EXPECT_TRUE(result.error.ends_with(" (see --help)\n")) << result.error;
    EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1) << result.error;
  }
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(EntryTest, AnOptionGivenTwiceTakesItsLastValue) {
  const ProcessResult result = run({"--set-plan", "gold", "--set-plan", "pro", "--no-logo"});
  EXPECT_EQ(result.exit_code, 2);
  const ProcessResult saved = run({"--set-plan", "max20", "--set-plan", "pro", "--no-logo"});
  EXPECT_EQ(saved.exit_code, 0);
  EXPECT_NE(read_file(settings_file()).find("claude_plan = \"pro\""), std::string::npos);
}

// The parser's errors quote what they were given; control bytes in it reach
// standard error shown as \xNN, never as escape sequences.
TEST_F(EntryTest, RefusedValuesAreQuotedWithoutControlBytes) {
  const struct {
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{"--report", "daily\x1b[2J"}, "daily\\x1b[2J"},
      {{"--theme", "x\x1b]0;pwned\x07"}, "x\\x1b]0;pwned\\x07"},
      {{"--set-plan", "gold\x9b"}, "gold\\x9b"},
      {{"--refresh", "1\r2"}, "1\\x0d2"},
      {{"--bogus\x1b[31m"}, "--bogus\\x1b[31m"},
      {{"positional\x1b[2J"}, "positional\\x1b[2J"},
  };
  for (const auto& c : cases) {
    const ProcessResult result = run(c.args);
    EXPECT_NE(result.exit_code, 0) << c.shown;
    EXPECT_EQ(result.error.find_first_of("\x1b\x07\r"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(c.shown), std::string::npos) << result.error;
  }
}

// The plan is shown in upper case but stored in lower case: MAX5 goes in, "MAX5" is confirmed and
// "max5" lands in the file. Comparing the whole output also shows that neither the menu nor the
// dashboard follows.
TEST_F(EntryTest, SetPlanInAnyCaseIsSavedAndEndsTheRun) {
  const ProcessResult result = run({"--set-plan", "MAX5", "--no-logo"});
  EXPECT_EQ(result.output, "✅ Claude-Tarif gesetzt: MAX5\nKonfiguration gespeichert in: " +
                               settings_file().string() + "\n\n");
  EXPECT_EQ(result.exit_code, 0);
  // The searched text spans two lines, so it fixes the place of the key, right after
  // auto_save_sessions, as well as its value.
  EXPECT_NE(read_file(settings_file()).find("auto_save_sessions = false\nclaude_plan = \"max5\"\n"),
            std::string::npos);
}

// Alone, --set-plan ends the run; together with --export the run carries on. The run gets no
// input, so a plan prompt would end with status 1 and fail the last check as well.
TEST_F(EntryTest, SetPlanWithExportGoesOnWithoutPrompt) {
  write_logs(3);
  const ProcessResult result = run({"--set-plan", "pro", "--export", (home / "out.json").string()});
  EXPECT_EQ(result.output.find("Wähle"), std::string::npos);
  EXPECT_NE(result.output.find("✅ Claude-Tarif gesetzt: PRO\n"), std::string::npos);
  EXPECT_EQ(result.exit_code, 0);
}

// Each path makes saving fail in its own way: a file stands where the parent directory should be,
// the target is itself a directory, a symlink leads into a directory that does not exist, the
// existing file is not valid TOML, or the directory is not writable.
TEST_F(EntryTest, FailedSaveIsNeverConfirmed) {
  write_file(home / "blocker", "a file where a directory should be");
  std::filesystem::create_directories(home / "dir/config.toml");
  std::filesystem::create_symlink(home / "nowhere/config.toml", home / "dangling.toml");
  write_file(home / "typo.toml", "[general]\nrefresh_rate = 10\n[mine\n");
  write_file(home / "locked/config.toml", "[general]\nrefresh_rate = 10\n");
  // Read and execute without write lets the program open the file inside, but not create or rename
  // anything in the directory. The file keeps its own permissions, so the expected failure depends
  // on saving needing a change in the directory.
  std::filesystem::permissions(
      home / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::vector<std::string> paths = {"blocker/config.toml", "dir/config.toml", "dangling.toml",
                                    "typo.toml"};
  if (::geteuid() != 0) paths.push_back("locked/config.toml");  // root writes anywhere
  for (const std::string& path : paths) {
    // The two forms take different ways after a successful save, one ending and one exporting. A
    // failed save has to stop both with status 1, before any export starts.
    for (const bool with_export : {false, true}) {
      SCOPED_TRACE(path + (with_export ? " with --export" : ""));
      std::vector<std::string> args = {"--no-logo", "--config", (home / path).string(),
                                       "--set-plan", "pro"};
      if (with_export) args.insert(args.end(), {"--export", (home / "out.json").string()});
      const ProcessResult result = run(args);
      EXPECT_NE(result.output.find("⚠️  Error saving config: "), std::string::npos)
          << result.output;
      EXPECT_EQ(result.output.find("✅"), std::string::npos) << result.output;
      EXPECT_EQ(result.output.find("Konfiguration gespeichert"), std::string::npos);
      EXPECT_EQ(result.output.find("Exporting"), std::string::npos);
      EXPECT_EQ(result.exit_code, 1);
    }
  }
  // A file that cannot be parsed must keep its exact bytes. Writing fresh settings over it would
  // destroy what the user had typed, here the refresh rate and the unfinished table header.
  EXPECT_EQ(read_file(home / "typo.toml"), "[general]\nrefresh_rate = 10\n[mine\n");
}

// A home where the settings directory cannot be made (read-only, or a file
// in the way): every mode goes on with the defaults and says so once on
// standard error; only --set-plan, whose job is to save, fails.
TEST_F(EntryTest, SettingsDirectoryThatCannotBeMadeStopsOnlySetPlan) {
  write_file(home / "not-a-dir", "a file where the settings base should be");
  auto vars = env();
  // The settings base is a regular file, so creating a directory below it fails with "Not a
  // directory". Unlike a permission error, this also happens for root.
  vars["XDG_CONFIG_HOME"] = (home / "not-a-dir").string();
  vars["CLAUDE_DATA_PATH"] = testing::fixture_logs_dir().string();
  const std::string warning = "⚠️  Error creating config directory: Not a directory: '" +
                              (home / "not-a-dir/quarsmith-monitor").string() +
                              "'; using the defaults\n";
  // All inputs are empty, so a plan prompt would turn into an end-of-input error with status 1.
  // The zeros therefore also show that the status modes and the export run without asking for a
  // plan.
  const struct {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
  } cases[] = {
      {{"--status"}, "", 0},
      {{"--status-json"}, "", 0},
      {{"--no-logo", "--export", (home / "out.json").string()}, "", 0},
      {{"--no-logo", "--set-plan", "pro"}, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProcessResult result = run_program(c.args, vars, c.input);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output << result.error;
    // Searching backwards from position 0 can match only at position 0, so this means "starts
    // with". The next check searches from position 1 and so finds only a second copy of the
    // warning.
    EXPECT_EQ(result.error.rfind(warning, 0), 0u) << result.error;
    EXPECT_EQ(result.error.find(warning, 1), std::string::npos) << result.error;
    EXPECT_EQ(result.output.find("filesystem error"), std::string::npos) << result.output;
  }
  EXPECT_TRUE(read_file(home / "out.json").ends_with("\n}"));
  // The dashboard asks for the plan, cannot keep it, and runs with it.
  const ProcessResult dashboard =
      testing::run_program_and_signal({"--no-logo"}, vars, "\x1b[?25l", SIGINT, "1\n");
  // This compares the whole of standard error, not just its start: the answer 1, which cannot be
  // saved either, adds nothing there.
  EXPECT_EQ(dashboard.error, warning);
  EXPECT_NE(dashboard.output.find(kEnterScreen), std::string::npos) << dashboard.output;
  EXPECT_EQ(dashboard.exit_code, 0);
}

// A failed save at the prompt is milder than one under --set-plan: the chosen plan still serves
// for this run, the dashboard opens and the status is 0. The broken file keeps its bytes here too.
TEST_F(EntryTest, FailedSaveAtThePromptKeepsThePlanForTheRun) {
  write_file(settings_file(), "[general]\nrefresh_rate = 10\n[mine\n");
  const ProcessResult result = run_dashboard({"--no-logo"}, "3\n");
  // Only the text before the dashboard is checked for the warning and the missing tick. If the
  // dashboard never opened, find would give npos and substr the whole output, which is why its
  // opening is checked separately below.
  const std::string before_screen = result.output.substr(0, result.output.find(kEnterScreen));
  EXPECT_NE(
      before_screen.find("Wähle 1-3: ⚠️  Error saving config: " + settings_file().string() +
                         " could not be read and was left unchanged\n"),
      std::string::npos)
      << before_screen;
  EXPECT_EQ(before_screen.find("✅"), std::string::npos);
  EXPECT_NE(result.output.find(kEnterScreen), std::string::npos);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(settings_file()), "[general]\nrefresh_rate = 10\n[mine\n");
}

// Everything printed before the dashboard is compared exactly, so a stray line between menu and
// confirmation fails the test. The answer 2 has to reach the file as max5.
TEST_F(EntryTest, FirstStartAsksForThePlanAndSavesIt) {
  const ProcessResult result = run_dashboard({"--no-logo"}, "2\n");
  EXPECT_EQ(result.output.substr(0, result.output.find(kEnterScreen)),
            std::string(kMenu) + "\n✅ Tarif gesetzt: MAX5\n\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(read_file(settings_file()).find("claude_plan = \"max5\"\n"), std::string::npos);
}

// The menu offers each plan with the allowance the dashboard, the status
// line and plan detection use, and each answer stores the plan it shows.
TEST_F(EntryTest, PlanMenuShowsTheAllowancesOfThePlanTable) {
  for (std::size_t i = 0; i < PLAN_LIMITS.size(); ++i) {
    const auto& [key, limit] = PLAN_LIMITS[i];
    SCOPED_TRACE(std::string(key));
    // The previous pass saved a plan, and with a stored plan the menu would not appear. Removing a
    // file that is not there is no error, so the first pass is fine too.
    std::filesystem::remove(settings_file());
    const ProcessResult result = run_dashboard({"--no-logo"}, std::to_string(i + 1) + "\n");
    // Menu numbers start at 1 while the table index starts at 0, and the name is padded to seven
    // columns: a three-letter name gets four spaces before the bracket. The allowance comes from
    // the table itself, so a menu with its own figures fails once the two differ.
    EXPECT_NE(
        result.output.find(fmt::format("  {}) {:<7}({} Tokens)\n", i + 1,
                                       plan_display_name(std::string(key)), format_grouped(limit))),
        std::string::npos)
        << result.output;
    EXPECT_NE(read_file(settings_file()).find("claude_plan = \"" + std::string(key) + "\""),
              std::string::npos);
  }
}

// An answer has to match exactly: spaces are not trimmed, "01" is not read as a number and plan
// names are not accepted. The last case has no newline, yet counts as a wrong answer and not as
// end of input. A wrong answer ends the run with status 0.
TEST_F(EntryTest, InvalidAnswersSaveNothing) {
  for (const std::string answer : {" 2\n", "2 \n", "01\n", "pro\n", "\n", "4"}) {
    std::filesystem::remove(settings_file());
    const ProcessResult result = run({"--no-logo"}, answer);
    EXPECT_EQ(result.output,
              std::string(kMenu) + "❌ Ungültige Auswahl. Nutze --set-plan pro/max5/max20\n")
        << answer;
    EXPECT_EQ(result.exit_code, 0);
    // Only the plan key is looked for, so the file may hold other settings without failing the
    // test.
    EXPECT_EQ(read_file(settings_file()).find("claude_plan"), std::string::npos);
  }
}

// No input at all differs from an empty line: the empty line is an invalid choice with status 0,
// while end of input is reported as an error with status 1.
TEST_F(EntryTest, EndOfInputAtThePromptIsAnError) {
  const ProcessResult result = run({"--no-logo"});
  EXPECT_EQ(result.output, std::string(kMenu) + "\nError: EOF when reading a line\n");
  EXPECT_EQ(result.exit_code, 1);
}

// The signal goes out once the prompt text has appeared, so it arrives while the program waits for
// an answer. The interrupt counts as a normal end, hence status 0.
TEST_F(EntryTest, InterruptAtThePromptEndsQuietly) {
  const ProcessResult result =
      testing::run_program_and_signal({"--no-logo"}, env(), "Wähle 1-3: ", SIGINT);
  EXPECT_EQ(result.output, std::string(kMenu) + "\nInterrupted by user\n");
  EXPECT_EQ(result.exit_code, 0);
}

TEST_F(EntryTest, MissingDataDirectoryEndsWithTheSearchedList) {
  store_plan("pro");
  auto vars = env();
  vars.erase("CLAUDE_DATA_PATH");
  const ProcessResult result = run_program({"--no-logo"}, vars);
  const std::string h = home.path().string();
  EXPECT_EQ(result.output,
            "Error: 🐺 Claude data directory not found!\n\nSearched in:\n  - " + h +
                "/.claude/projects\n  - " + h + "/xdg/claude/projects\n  - " + h +
                "/.local/share/claude/projects\n  - " + h +
                "/Library/Application Support/Claude/projects\n\nMake sure claude.ai/code is "
                "installed, or set "
                "CLAUDE_DATA_PATH environment variable.\n"
                "\nTip: Make sure claude.ai/code is installed or set CLAUDE_CONFIG_DIR or "
                "CLAUDE_DATA_PATH; to see the dashboard without logs, run quarsmith-monitor "
                "--demo\n");
  EXPECT_EQ(result.exit_code, 1);
}

TEST_F(EntryTest, DebugShowsTheDataDirectoryAndTraces) {
  store_plan("pro");
  const ProcessResult found = run_dashboard({"--no-logo", "--debug"});
  // The directory line has to come first, with the dashboard's opening directly after it, so
  // nothing else may be printed between them.
  EXPECT_EQ(found.output.rfind("Found Claude data at: " + (home / "data").string() + "\n" +
                                   std::string(kEnterScreen),
                               0),
            0u)
      << found.output;

  // Here "general" is a number where a table is expected, so the settings fail to load. The
  // --debug flag still has to take effect: the same error comes first, unchanged, and the trace is
  // added after it.
  write_file(settings_file(), "general = 5\n");
  const ProcessResult plain = run({"--no-logo"});
  EXPECT_EQ(plain.output, "\nError: Settings section 'general' is not a table\n");
  EXPECT_EQ(plain.exit_code, 1);
  const ProcessResult traced = run({"--no-logo", "--debug"});
  EXPECT_EQ(traced.output.rfind(plain.output, 0), 0u);
  EXPECT_NE(traced.output.find("Traceback:"), std::string::npos);
}

TEST_F(EntryTest, CtrlCInTheDashboardRestoresTheTerminal) {
  store_plan("pro");
  const ProcessResult result = run_dashboard({"--no-logo"});
  EXPECT_EQ(result.output.rfind(kEnterScreen, 0), 0u);
  // The farewell shows the web address without its scheme, so the expected text is cut after
  // "://", three characters past the match. The leave sequence comes first so that the farewell
  // lands on the normal screen and stays visible.
  const std::string goodbye =
      std::string(kLeaveScreen) + "\n🐺 Danke für die Nutzung vom Quarsmith Monitor!\nBesuche " +
      std::string(QUARSMITH_WEBSITE).substr(std::string(QUARSMITH_WEBSITE).find("://") + 3) +
      " für weitere Tools\n\n";
  EXPECT_TRUE(result.output.ends_with(goodbye)) << result.output;
  EXPECT_EQ(result.exit_code, 0);
}

// Under the address sanitizer the leak check runs only when the program ends
// through its normal return, so there Ctrl+C ends the dashboard that way:
// the sanitizer's exit statistics (written only on such an end) show the
// check was reached, even from a long sleep. Every build restores the
// terminal and says goodbye alike.
TEST_F(EntryTest, CtrlCEndsTheDashboardWhereTheLeakCheckSeesIt) {
  store_plan("pro");
  auto vars = env();
  if (INTERRUPT_RETURNS) vars["ASAN_OPTIONS"] = "detect_leaks=1:atexit=1";
  const ProcessResult result =
      testing::run_program_and_signal({"--no-logo", "--refresh", "600"}, vars, "Status: ", SIGINT);
  EXPECT_EQ(result.exit_code, 0) << result.error;
  EXPECT_TRUE(result.output.ends_with(" für weitere Tools\n\n")) << result.output;
  EXPECT_NE(result.output.rfind(kLeaveScreen), std::string::npos) << result.output;
  EXPECT_EQ(result.error.find("LeakSanitizer"), std::string::npos) << result.error;
  if (INTERRUPT_RETURNS) {
    EXPECT_NE(result.error.find("AddressSanitizer exit stats"), std::string::npos) << result.error;
  }
}

// The case the options promise: a green compact dashboard in a 50-line
// terminal, while the entry's own banner keeps its colours.
TEST_F(EntryTest, MatrixCompactDashboardOnATallTerminal) {
  store_plan("pro");
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The log needs an entry from the present, so the timestamp is the current time in UTC, cut to
  // whole seconds. Doubled braces are fmt's way to write a single one; the line records 900 input
  // and 100 output tokens.
  write_file(home / "data/p/a.jsonl",
             fmt::format(R"({{"type":"assistant","message":{{"id":"m1","model":"claude-sonnet-4",)"
                         R"("usage":{{"input_tokens":900,"output_tokens":100}}}},)"
                         R"("requestId":"r1","timestamp":"{:%FT%T}Z"}})"
                         "\n",
                         now));
  auto vars = env();
  // The size is set through the environment and comes back in the output as "50x80", rows before
  // columns. With --compact the dashboard stays compact although there is room for more.
  vars["LINES"] = "50";
  vars["COLUMNS"] = "80";
  vars["FORCE_COLOR"] = "1";
  const ProcessResult result =
      testing::run_program_and_signal({"--theme", "matrix", "--compact"}, vars, "Files:", SIGINT);
  const std::string& text = result.output;
  // In these codes 2 is dim, 32 is green and 96 is bright cyan. The frame has to be green and
  // bright cyan must not occur anywhere, while the tracker line is merely dim.
  EXPECT_NE(text.find("\x1b[2mTOKEN USAGE TRACKER\x1b[0m"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[2;32mLade Claude Verbrauchsdaten..."), std::string::npos) << text;
  EXPECT_NE(text.find("Term: 50x80 [COMPACT]"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[32m╔"), std::string::npos) << text;
  EXPECT_EQ(text.find("\x1b[96m"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[2;32mBesuche"), std::string::npos) << text;
  EXPECT_EQ(result.exit_code, 0);
}

// Left alone, each of these signals kills a process on the spot, with the dashboard's screen still
// in place. The program has to leave that screen first and print no farewell after it. The status
// follows the shell convention of 128 plus the number: SIGTERM is 15, giving 143.
TEST_F(EntryTest, TerminationSignalsRestoreTheTerminalToo) {
  store_plan("pro");
  for (const int signal_number : {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM}) {
    const ProcessResult result =
        testing::run_program_and_signal({"--no-logo"}, env(), "\x1b[?25l", signal_number);
    EXPECT_TRUE(result.output.ends_with(kLeaveScreen)) << result.output;
    EXPECT_EQ(result.exit_code, 128 + signal_number);
  }
}

TEST_F(EntryTest, CtrlZGivesTheTerminalBackAndContinuingRedrawsAtOnce) {
  store_plan("pro");
  bool stopped = false;
  // Steps run in order, each acting once its text has shown up: stop and continue the program,
  // wait for the redraw, then interrupt it. The second step has an empty action because waiting
  // for its text is its whole purpose.
  const std::vector<testing::ProgramStep> steps = {
      {"Status: ",
       [&stopped](pid_t pid) {
         kill(pid, SIGTSTP);
         // Waits for the stop, ten seconds at most.
         for (int tries = 0; tries < 1000 && !stopped; ++tries) {
           int status = 0;
           // WUNTRACED makes waitpid report a child that has stopped, not just one that has ended,
           // and WNOHANG makes it return at once when there is no news. The loop can then sleep 10
           // ms between tries, 1000 times at most.
           stopped = waitpid(pid, &status, WUNTRACED | WNOHANG) == pid && WIFSTOPPED(status);
           if (!stopped) usleep(10000);
         }
         // SIGCONT is sent even when no stop was seen, so the program is not left suspended; the
         // stopped flag reports that failure after the run.
         kill(pid, SIGCONT);
       }},
      // Far sooner than the refresh rate of ten minutes.
      {std::string(kEnterScreen) + "\x1b[H", [](pid_t) {}},
      {"Status: ", [](pid_t pid) { kill(pid, SIGINT); }},
  };
  // The limit of 30 seconds lies far below the refresh rate of 600, so a program that waited for
  // its next regular refresh before redrawing could not pass.
  const ProcessResult result = testing::run_program_with_steps(
      {"--no-logo", "--refresh", "600"}, env(), steps, std::chrono::seconds(30));
  EXPECT_TRUE(stopped);
  // The dashboard's first opening comes before this point, so searching from here finds the
  // opening after the stop and not the one at the start. If the status line is missing, the later
  // searches start at npos and find nothing either, and the assertion ends the test.
  const std::size_t first_screen = result.output.find("Status: ");
  const std::size_t left = result.output.find(kLeaveScreen, first_screen);
  const std::size_t back = result.output.find(kEnterScreen, first_screen);
  ASSERT_NE(left, std::string::npos) << result.output;
  EXPECT_LT(left, back);
  // This also covers a missing second opening: npos is larger than any position, so the order
  // check above would pass, but a search starting at npos finds nothing.
  EXPECT_NE(result.output.find("Status: ", back), std::string::npos);
  EXPECT_EQ(result.exit_code, 0);
}

// A negative rate in the settings cannot be slept either: the default serves,
// after the settings warning, and the dashboard runs.
TEST_F(EntryTest, NegativeRefreshRateInTheSettingsFallsBackToTheDefault) {
  write_file(settings_file(), "[general]\nclaude_plan = \"pro\"\nrefresh_rate = -1\n");
  const ProcessResult result = run_dashboard({"--no-logo"});
  EXPECT_EQ(
      result.output.rfind("⚠️  Error loading config: refresh_rate -1 is negative; using 3\n" +
                              std::string(kEnterScreen),
                          0),
      0u)
      << result.output;
  // The warning reads "Error loading config:", without a colon right after "Error", so this search
  // matches only the form used for errors that end the run.
  EXPECT_EQ(result.output.find("Error: "), std::string::npos) << result.output;
  EXPECT_EQ(result.exit_code, 0);
}

// The fallback stays, but the run says which folder it reads instead; on
// standard error, so an export to standard output stays clean.
TEST_F(EntryTest, PassedOverDataPathIsNamedOnStandardError) {
  store_plan("pro");
  std::filesystem::create_directories(home / ".claude");
  // The logs are placed in one of the usual places below the home directory, so the search has
  // something to fall back on once the given path turns out not to exist.
  std::filesystem::copy(testing::fixture_logs_dir(), home / ".claude/projects",
                        std::filesystem::copy_options::recursive);
  auto vars = env();
  vars["CLAUDE_DATA_PATH"] = "/does/not/exist";
  const ProcessResult result = run_program({"--no-logo", "--export", "-"}, vars);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(
      result.error.rfind("⚠️  CLAUDE_DATA_PATH /does/not/exist is not a directory; using " +
                             (home / ".claude/projects").string() + " instead\n",
                         0),
      0u)
      << result.error;
  // With "-" the export goes to standard output, and its first bytes must already be JSON; a
  // warning printed there would break whatever reads it.
  EXPECT_EQ(result.output.rfind("{\n", 0), 0u);
}

// The splash names the version --version prints, the one the build defines.
TEST_F(EntryTest, SplashShowsTheProgramsVersion) {
  store_plan("pro");
  const std::string prefix = "quarsmith-monitor, version ";
  std::string number = run({"--version"}).output;
  // The cut below relies on this shape, and on shorter output substr would throw. The prefix has
  // 27 characters, so a five-character version gives 33 with the newline, and 33 - 27 - 1 = 5 are
  // kept.
  ASSERT_TRUE(number.starts_with(prefix) && number.ends_with("\n")) << number;
  number = number.substr(prefix.size(), number.size() - prefix.size() - 1);
  const ProcessResult result =
      testing::run_program_and_signal({}, env(), "Lade Claude Verbrauchsdaten...", SIGINT);
  EXPECT_NE(result.output.find("🐺 QUARSMITH CLAUDE MONITOR v" + number), std::string::npos)
      << result.output;
  EXPECT_EQ(number, QUARSMITH_VERSION);
}

// The dashboard's screen has not been entered yet, so there is nothing to leave and no farewell:
// the program prints the same message as for an interrupt at the prompt.
TEST_F(EntryTest, InterruptDuringTheSplashReachesTheEntry) {
  store_plan("pro");
  const ProcessResult result =
      testing::run_program_and_signal({}, env(), "Lade Claude Verbrauchsdaten...", SIGINT);
  EXPECT_TRUE(result.output.ends_with("\nInterrupted by user\n")) << result.output;
  EXPECT_EQ(result.output.find(kEnterScreen), std::string::npos);
  EXPECT_EQ(result.exit_code, 0);
}

TEST(Overrides, AnOptionGivenWinsWhateverItsValue) {
  TempDir dir;
  write_file(dir / "config.toml",
             "[general]\nrefresh_rate = 10\ntheme = \"matrix\"\n[limits]\ndaily_budget = 5\n");
  std::ostringstream warnings;
  Config config(
      dir / "config.toml", [] { return std::filesystem::path(); }, warnings);
  apply_overrides(Options{}, config);
  EXPECT_EQ(config.refresh_rate(), ConfigValue{std::int64_t{10}});
  EXPECT_EQ(config.theme(), ConfigValue{std::string("matrix")});
  EXPECT_EQ(config.daily_budget(), ConfigValue{std::int64_t{5}});

  // The defaults' own values, given on the command line, still win.
  Options defaults;
  defaults.refresh = 3;
  defaults.theme = "cyberpunk";
  defaults.budget = 0;
  apply_overrides(defaults, config);
  EXPECT_EQ(config.refresh_rate(), ConfigValue{std::int64_t{3}});
  EXPECT_EQ(config.theme(), ConfigValue{std::string("cyberpunk")});
  EXPECT_EQ(config.daily_budget(), ConfigValue{std::int64_t{0}});

  Options given;
  given.refresh = 4;
  given.theme = "minimal";
  given.budget = 150000;
  given.compact = given.no_logo = given.debug = true;
  given.lang = "en";
  apply_overrides(given, config);
  EXPECT_EQ(config.refresh_rate(), ConfigValue{std::int64_t{4}});
  EXPECT_EQ(config.theme(), ConfigValue{std::string("minimal")});
  EXPECT_EQ(config.daily_budget(), ConfigValue{std::int64_t{150000}});
  EXPECT_EQ(config.compact_mode(), ConfigValue{true});
  EXPECT_EQ(config.show_logo(), ConfigValue{false});
  EXPECT_EQ(config.debug_mode(), ConfigValue{true});
  EXPECT_EQ(config.language(), ConfigValue{std::string("en")});
}

// The plan is stored beforehand because answering the menu would save the file. Every option given
// here must leave it byte for byte as it was, including the rate of 10 that --refresh 4 overrides
// for this run.
TEST_F(EntryTest, OverridesStayInMemory) {
  write_file(settings_file(), "[general]\nclaude_plan = \"pro\"\nrefresh_rate = 10\n");
  const std::string before = read_file(settings_file());
  const ProcessResult result = run_dashboard(
      {"--no-logo", "--refresh", "4", "--theme", "matrix", "--budget", "150000", "--compact"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(settings_file()), before);
}

}  // namespace
}  // namespace quarsmith
