// Runs the built program as a user would: temporary HOME, settings and data
// directories, piped input, and checks output, files and exit status.
#include "cli/main_command.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>
#include <sstream>

#include "core/settings/config.h"
#include "test_support.h"

namespace quarsmith {
namespace {

using testing::ProcessResult;
using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

const std::string kBanner = "\n🐺 QUARSMITH Quarsmith Claude Monitor v" +
                            std::string(QUARSMITH_VERSION) + "\nTOKEN USAGE TRACKER\n\n";
constexpr std::string_view kMenu =
    "\n⚠️  Claude-Tarif nicht konfiguriert!\n"
    "\nWelchen Claude-Tarif nutzt du?\n\n"
    "  1) Pro    (44,000 Tokens)\n"
    "  2) Max5   (220,000 Tokens)\n"
    "  3) Max20  (880,000 Tokens)\n\n"
    "Wähle 1-3: ";
// What the dashboard writes first, and last after Ctrl+C.
constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[2J\x1b[H\x1b[?25l";
constexpr std::string_view kLeaveScreen = "\x1b[?25h\x1b[?1049l";

class EntryTest : public ::testing::Test {
 protected:
  EntryTest() { std::filesystem::create_directories(home / "data"); }

  std::map<std::string, std::string> env() const {
    return {{"HOME", home.path().string()},
            {"XDG_CONFIG_HOME", (home / "xdg").string()},
            {"CLAUDE_DATA_PATH", (home / "data").string()},
            {"QUARSMITH_DEBUG_LOG", (home / "debug.log").string()}};
  }
  // Runs until the dashboard has drawn its first screen, then presses Ctrl+C.
  ProcessResult run_dashboard(const std::vector<std::string>& args,
                              const std::string& input = "") const {
    return testing::run_program_and_signal(args, env(), "\x1b[?25l", SIGINT, input);
  }
  ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") const {
    return run_program(args, env(), input);
  }
  std::filesystem::path settings_file() const { return home / "xdg/quarsmith-monitor/config.toml"; }
  // `count` usage lines, a minute apart, in one log of the data directory.
  void write_logs(int count) const {
    std::string lines;
    for (int i = 0; i < count; ++i) {
      lines += fmt::format(
          R"({{"timestamp":"2025-06-{:02}T{:02}:{:02}:00Z","requestId":"r{}","message":{{"id":"m{}","model":"claude-sonnet-4","usage":{{"input_tokens":{},"output_tokens":7}}}}}})"
          "\n",
          1 + i / 1440, i / 60 % 24, i % 60, i, i, 100 + i);
    }
    write_file(home / "data/project/log.jsonl", lines);
  }
  void store_plan(std::string_view plan) const {
    write_file(settings_file(), "[general]\nclaude_plan = \"" + std::string(plan) + "\"\n");
  }

  TempDir home;
};

TEST_F(EntryTest, VersionAndHelpEndBeforeAnyStep) {
  const ProcessResult version = run({"--version"});
  EXPECT_EQ(version.output, "quarsmith-monitor, version " QUARSMITH_VERSION "\n");
  EXPECT_EQ(version.exit_code, 0);

  const ProcessResult help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* text :
       {"🐺 Quarsmith Claude Monitor - Track your AI token usage in style.",
        "Examples:", "  quarsmith-monitor\n", "  quarsmith-monitor --refresh 5 --theme matrix",
        "  quarsmith-monitor --budget 150000 --compact", QUARSMITH_WEBSITE,
        "Refresh rate in seconds (default: 3)", "Set your Claude plan (pro, max5, max20)"}) {
    EXPECT_NE(help.output.find(text), std::string::npos) << text;
  }
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(EntryTest, RefusedValuesStopBeforeTheBanner) {
  const std::vector<std::vector<std::string>> refused = {
      {"--refresh", "abc"}, {"--budget", "1.5"}, {"--theme", "Matrix"}, {"--set-plan", "gold"},
      {"--bogus"},          {"--refresh"},       {"positional"}};
  for (const auto& args : refused) {
    const ProcessResult result = run(args);
    EXPECT_NE(result.exit_code, 0) << args[0];
    EXPECT_EQ(result.output.find("QUARSMITH"), std::string::npos) << args[0];
    EXPECT_FALSE(result.error.empty()) << args[0];
  }
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(EntryTest, SetPlanInAnyCaseIsSavedAndEndsTheRun) {
  const ProcessResult result = run({"--set-plan", "MAX5", "--no-logo"});
  EXPECT_EQ(result.output, "✅ Claude-Tarif gesetzt: MAX5\nKonfiguration gespeichert in: " +
                               settings_file().string() + "\n\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(read_file(settings_file()).find("auto_save_sessions = false\nclaude_plan = \"max5\"\n"),
            std::string::npos);
}

TEST_F(EntryTest, SetPlanWithExportGoesOnWithoutPrompt) {
  write_logs(3);
  const ProcessResult result = run({"--set-plan", "pro", "--export", (home / "out.json").string()});
  EXPECT_EQ(result.output.find("Wähle"), std::string::npos);
  EXPECT_NE(result.output.find("✅ Claude-Tarif gesetzt: PRO\n"), std::string::npos);
  EXPECT_EQ(result.exit_code, 0);
}

TEST_F(EntryTest, FailedSaveIsNeverConfirmed) {
  write_file(home / "blocker", "a file where a directory should be");
  std::filesystem::create_directories(home / "dir/config.toml");
  std::filesystem::create_symlink(home / "nowhere/config.toml", home / "dangling.toml");
  write_file(home / "typo.toml", "[general]\nrefresh_rate = 10\n[mine\n");
  write_file(home / "locked/config.toml", "[general]\nrefresh_rate = 10\n");
  std::filesystem::permissions(
      home / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::vector<std::string> paths = {"blocker/config.toml", "dir/config.toml", "dangling.toml",
                                    "typo.toml"};
  if (::geteuid() != 0) paths.push_back("locked/config.toml");  // root writes anywhere
  for (const std::string& path : paths) {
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
  EXPECT_EQ(read_file(home / "typo.toml"), "[general]\nrefresh_rate = 10\n[mine\n");
}

// A home where the settings directory cannot be made (read-only, or a file
// in the way): every mode goes on with the defaults and says so once on
// standard error; only --set-plan, whose job is to save, fails.
TEST_F(EntryTest, SettingsDirectoryThatCannotBeMadeStopsOnlySetPlan) {
  write_file(home / "not-a-dir", "a file where the settings base should be");
  auto vars = env();
  vars["XDG_CONFIG_HOME"] = (home / "not-a-dir").string();
  vars["CLAUDE_DATA_PATH"] = testing::fixture_logs_dir().string();
  const std::string warning = "⚠️  Error creating config directory: Not a directory: '" +
                              (home / "not-a-dir/quarsmith-monitor").string() +
                              "'; using the defaults\n";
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
    EXPECT_EQ(result.error.rfind(warning, 0), 0u) << result.error;
    EXPECT_EQ(result.error.find(warning, 1), std::string::npos) << result.error;
    EXPECT_EQ(result.output.find("filesystem error"), std::string::npos) << result.output;
  }
  EXPECT_TRUE(read_file(home / "out.json").ends_with("\n}"));
  // The dashboard asks for the plan, cannot keep it, and runs with it.
  const ProcessResult dashboard =
      testing::run_program_and_signal({"--no-logo"}, vars, "\x1b[?25l", SIGINT, "1\n");
  EXPECT_EQ(dashboard.error, warning);
  EXPECT_NE(dashboard.output.find(kEnterScreen), std::string::npos) << dashboard.output;
  EXPECT_EQ(dashboard.exit_code, 0);
}

TEST_F(EntryTest, FailedSaveAtThePromptKeepsThePlanForTheRun) {
  write_file(settings_file(), "[general]\nrefresh_rate = 10\n[mine\n");
  const ProcessResult result = run_dashboard({"--no-logo"}, "3\n");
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

TEST_F(EntryTest, FirstStartAsksForThePlanAndSavesIt) {
  const ProcessResult result = run_dashboard({"--no-logo"}, "2\n");
  EXPECT_EQ(result.output.substr(0, result.output.find(kEnterScreen)),
            std::string(kMenu) + "\n✅ Tarif gesetzt: MAX5\n\n");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(read_file(settings_file()).find("claude_plan = \"max5\"\n"), std::string::npos);
}

TEST_F(EntryTest, InvalidAnswersSaveNothing) {
  for (const std::string answer : {" 2\n", "2 \n", "01\n", "pro\n", "\n", "4"}) {
    std::filesystem::remove(settings_file());
    const ProcessResult result = run({"--no-logo"}, answer);
    EXPECT_EQ(result.output,
              std::string(kMenu) + "❌ Ungültige Auswahl. Nutze --set-plan pro/max5/max20\n")
        << answer;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(read_file(settings_file()).find("claude_plan"), std::string::npos);
  }
}

TEST_F(EntryTest, EndOfInputAtThePromptIsAnError) {
  const ProcessResult result = run({"--no-logo"});
  EXPECT_EQ(result.output, std::string(kMenu) + "\nError: EOF when reading a line\n");
  EXPECT_EQ(result.exit_code, 1);
}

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
                "/.claude/projects\n  - " + h + "/.local/share/claude/projects\n  - " + h +
                "/Library/Application Support/Claude/projects\n  - "
                "Claude/projects\n\nMake sure claude.ai/code is installed, or set "
                "CLAUDE_DATA_PATH environment variable.\n"
                "\nTip: Make sure claude.ai/code is installed or set CLAUDE_DATA_PATH\n");
  EXPECT_EQ(result.exit_code, 1);
}

TEST_F(EntryTest, DebugShowsTheDataDirectoryAndTraces) {
  store_plan("pro");
  const ProcessResult found = run_dashboard({"--no-logo", "--debug"});
  EXPECT_EQ(found.output.rfind("Found Claude data at: " + (home / "data").string() + "\n" +
                                   std::string(kEnterScreen),
                               0),
            0u)
      << found.output;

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
  const std::string goodbye =
      std::string(kLeaveScreen) + "\n🐺 Danke für die Nutzung vom Quarsmith Monitor!\nBesuche " +
      std::string(QUARSMITH_WEBSITE).substr(std::string(QUARSMITH_WEBSITE).find("://") + 3) +
      " für weitere Tools\n\n";
  EXPECT_TRUE(result.output.ends_with(goodbye)) << result.output;
  EXPECT_EQ(result.exit_code, 0);
}

// The case the options promise: a green compact dashboard in a 50-line
// terminal, while the entry's own banner keeps its colours.
TEST_F(EntryTest, MatrixCompactDashboardOnATallTerminal) {
  store_plan("pro");
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  write_file(home / "data/p/a.jsonl",
             fmt::format(R"({{"type":"assistant","message":{{"id":"m1","model":"claude-sonnet-4",)"
                         R"("usage":{{"input_tokens":900,"output_tokens":100}}}},)"
                         R"("requestId":"r1","timestamp":"{:%FT%T}Z"}})"
                         "\n",
                         now));
  auto vars = env();
  vars["LINES"] = "50";
  vars["COLUMNS"] = "80";
  vars["FORCE_COLOR"] = "1";
  const ProcessResult result =
      testing::run_program_and_signal({"--theme", "matrix", "--compact"}, vars, "Files:", SIGINT);
  const std::string& text = result.output;
  EXPECT_NE(text.find("\x1b[2mTOKEN USAGE TRACKER\x1b[0m"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[2;32mLade Claude Verbrauchsdaten..."), std::string::npos) << text;
  EXPECT_NE(text.find("Term: 50x80 [COMPACT]"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[32m╔"), std::string::npos) << text;
  EXPECT_EQ(text.find("\x1b[96m"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[2;32mBesuche"), std::string::npos) << text;
  EXPECT_EQ(result.exit_code, 0);
}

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
  const std::vector<testing::ProgramStep> steps = {
      {"Status: ",
       [&stopped](pid_t pid) {
         kill(pid, SIGTSTP);
         // Waits for the stop, ten seconds at most.
         for (int tries = 0; tries < 1000 && !stopped; ++tries) {
           int status = 0;
           stopped = waitpid(pid, &status, WUNTRACED | WNOHANG) == pid && WIFSTOPPED(status);
           if (!stopped) usleep(10000);
         }
         kill(pid, SIGCONT);
       }},
      // Far sooner than the refresh rate of ten minutes.
      {std::string(kEnterScreen) + "\x1b[H", [](pid_t) {}},
      {"Status: ", [](pid_t pid) { kill(pid, SIGINT); }},
  };
  const ProcessResult result = testing::run_program_with_steps(
      {"--no-logo", "--refresh", "600"}, env(), steps, std::chrono::seconds(30));
  EXPECT_TRUE(stopped);
  const std::size_t first_screen = result.output.find("Status: ");
  const std::size_t left = result.output.find(kLeaveScreen, first_screen);
  const std::size_t back = result.output.find(kEnterScreen, first_screen);
  ASSERT_NE(left, std::string::npos) << result.output;
  EXPECT_LT(left, back);
  EXPECT_NE(result.output.find("Status: ", back), std::string::npos);
  EXPECT_EQ(result.exit_code, 0);
}

TEST_F(EntryTest, NegativeRefreshRateEndsAfterTheFirstScreen) {
  write_file(settings_file(), "[general]\nclaude_plan = \"pro\"\nrefresh_rate = -1\n");
  const ProcessResult result = run({"--no-logo"});
  EXPECT_NE(result.output.find(std::string(kLeaveScreen) + "\n🐺 Danke"), std::string::npos);
  EXPECT_TRUE(result.output.ends_with("\nError: sleep length must be non-negative\n"))
      << result.output;
  EXPECT_EQ(result.exit_code, 1);
}

TEST_F(EntryTest, InterruptDuringTheSplashReachesTheEntry) {
  store_plan("pro");
  const ProcessResult result =
      testing::run_program_and_signal({}, env(), "Lade Claude Verbrauchsdaten...", SIGINT);
  EXPECT_TRUE(result.output.ends_with("\nInterrupted by user\n")) << result.output;
  EXPECT_EQ(result.output.find(kEnterScreen), std::string::npos);
  EXPECT_EQ(result.exit_code, 0);
}

// The figures are worked out line by line in tests/fixtures/README.md.
TEST_F(EntryTest, ExportWritesEverySessionOfTheLogFixture) {
  auto vars = env();
  vars["CLAUDE_DATA_PATH"] = testing::fixture_logs_dir().string();
  const auto out = home / "nested/out.json";
  const ProcessResult result = run_program({"--no-logo", "--export", out.string()}, vars);
  const std::string main_file = "5b0e8c1e-2f43-4d6a-9a71-3c4e5f6a7b8c.jsonl";
  std::string warnings;
  for (const int line : {13, 14, 15, 16}) {
    warnings += "⚠️  Error in " + main_file + ":" + std::to_string(line) + "\n";
  }
  EXPECT_EQ(result.output,
            "Exporting session data...\n\n🐺 Quarsmith Token Tracker\n📁 Found 2 data files\n\n" +
                warnings + "❌ Failed to read " + main_file +
                ": line 19 is not valid UTF-8\n"
                "\n📊 Processed 2 files, loaded 8 entries (1 duplicates filtered)\n\n"
                "✅ Exported 2 sessions to: " +
                out.string() + "\n   Total tokens: 1,706\n   Total cost: $0.06\n");
  EXPECT_EQ(result.exit_code, 0);
  const std::string json = read_file(out);
  for (const char* text : {"\"start_time\": \"2025-06-15T05:00:00+00:00\"",
                           "\"start_time\": \"2025-06-15T10:00:00+00:00\"", "\"weighted\": 734.4",
                           "\"weighted\": 3230.0", "\"total_usd\": 0.04809"}) {
    EXPECT_NE(json.find(text), std::string::npos) << text;
  }
}

TEST_F(EntryTest, ExportedAtIsTheLocalTimeOfTz) {
  auto vars = env();
  vars["CLAUDE_DATA_PATH"] = testing::fixture_logs_dir().string();
  vars["TZ"] = "Asia/Kathmandu";
  const auto out = home / "out.json";
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_EQ(run_program({"--no-logo", "--export", out.string()}, vars).exit_code, 0);
  const auto after = std::chrono::system_clock::now();
  const std::string json = read_file(out);
  const std::string key = "\"exported_at\": \"";
  const std::size_t at = json.find(key);
  ASSERT_NE(at, std::string::npos) << json;
  const std::string wall_clock =
      json.substr(at + key.size(), json.find('"', at + key.size()) - at - key.size());
  // Read as if it were UTC, then moved back by Kathmandu's +05:45.
  const UtcTime written = testing::utc(wall_clock) - std::chrono::minutes(5 * 60 + 45);
  EXPECT_GE(written, before) << wall_clock;
  EXPECT_LE(written, after) << wall_clock;
}

TEST_F(EntryTest, ExportWritesEverySessionOfTheRealLogs) {
  QUARSMITH_SKIP_WITHOUT_REAL_LOGS();
  auto vars = env();
  vars["CLAUDE_DATA_PATH"] = testing::real_logs_dir().string();
  const auto out = home / "nested/out.json";
  const ProcessResult result = run_program({"--no-logo", "--export", out.string()}, vars);
  EXPECT_EQ(result.output,
            "Exporting session data...\n\n🐺 Quarsmith Token Tracker\n📁 Found 2 data files\n\n\n"
            "📊 Processed 2 files, loaded 197 entries (0 duplicates filtered)\n\n"
            "✅ Exported 1 sessions to: " +
                out.string() + "\n   Total tokens: 45,408\n   Total cost: $2.52\n");
  EXPECT_EQ(result.exit_code, 0);
  const std::string json = read_file(out);
  EXPECT_NE(json.find("\"start_time\": \"2025-11-29T15:00:00+00:00\""), std::string::npos);
  EXPECT_NE(json.find("\"total_usd\": 2.5208242499999995"), std::string::npos);
  // The first start with --export asks nothing and stores no plan.
  EXPECT_EQ(read_file(settings_file()).find("claude_plan"), std::string::npos);
}

TEST_F(EntryTest, ExportFormatComesFromTheSettingsInAnyCase) {
  write_file(settings_file(), "[export]\nformat = \"CSV\"\n");
  auto vars = env();
  vars["CLAUDE_DATA_PATH"] = testing::fixture_logs_dir().string();
  const ProcessResult result =
      run_program({"--no-logo", "--export", (home / "out.json").string()}, vars);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(read_file(home / "out.json").rfind("session_start,session_end,", 0), 0u);
}

TEST_F(EntryTest, FailedExportsReportAndEndWithStatusOne) {
  const ProcessResult empty = run({"--no-logo", "--export", (home / "a.json").string()});
  EXPECT_TRUE(empty.output.ends_with("\nExport failed: No sessions to export\n")) << empty.output;
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(home / "a.json"));

  write_logs(3);
  write_file(settings_file(), "[export]\nformat = \"xml\"\n");
  const ProcessResult xml =
      run({"--no-logo", "--debug", "--export", (home / "new/b.xml").string()});
  EXPECT_NE(xml.output.find("\nExport failed: Unsupported export format: xml\nTraceback:"),
            std::string::npos)
      << xml.output;
  EXPECT_EQ(xml.exit_code, 1);
  EXPECT_TRUE(std::filesystem::is_directory(home / "new"));
  EXPECT_FALSE(std::filesystem::exists(home / "new/b.xml"));

  std::filesystem::remove(settings_file());
  const ProcessResult full = run({"--no-logo", "--export", "/dev/full"});
  EXPECT_TRUE(
      full.output.ends_with("\nExport failed: Cannot write /dev/full: No space left on device\n"))
      << full.output;
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(run({"--no-logo", "--export", (home / "c.json").string()}).exit_code, 0);
}

// Costs out of any real range are line errors, like token counts out of
// range: two of 1e308 can no longer add up to an inf in the totals.
TEST_F(EntryTest, ExportedCostsStayFiniteNumbers) {
  const auto line = [](const std::string& id, const std::string& cost) {
    return R"({"timestamp":"2025-06-01T10:0)" + id + R"(:00Z","costUSD":)" + cost +
           R"(,"requestId":"r)" + id + R"(","message":{"id":"m)" + id +
           R"(","model":"claude-sonnet-4","usage":{"input_tokens":100,"output_tokens":7}}})" + "\n";
  };
  write_file(home / "data/project/log.jsonl", line("1", "1e308") + line("2", "1e308") +
                                                  line("3", "1000000") + line("4", "-1") +
                                                  line("5", "0.5"));
  for (const char* format : {"json", "csv"}) {
    SCOPED_TRACE(format);
    write_file(settings_file(), std::string("[export]\nformat = \"") + format + "\"\n");
    const ProcessResult result = run({"--no-logo", "--export", (home / "out").string()});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("Total cost: $1000000.50\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("⚠️  Error in log.jsonl:1\n"), std::string::npos);
    EXPECT_NE(result.output.find("⚠️  Error in log.jsonl:2\n"), std::string::npos);
    EXPECT_NE(result.output.find("⚠️  Error in log.jsonl:4\n"), std::string::npos);
    const std::string written = read_file(home / "out");
    EXPECT_EQ(written.find("inf"), std::string::npos) << written;
    EXPECT_NE(written.find("1000000.5"), std::string::npos) << written;
  }
}

TEST_F(EntryTest, ExportIsWrittenWhenNobodyReadsTheOutput) {
  write_logs(3);
  EXPECT_EQ(
      testing::run_program_into_closed_pipe({"--export", (home / "out.json").string()}, env()), 0);
  EXPECT_TRUE(read_file(home / "out.json").ends_with("\n}")) << read_file(home / "out.json");
}

TEST_F(EntryTest, KilledExportsLeaveNoTemporaryFiles) {
  write_logs(100);
  const std::filesystem::path out = home / "out.json";
  const std::vector<std::string> args = {"--no-logo", "--export", out.string()};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run(args).exit_code, 0);
  const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  // The export's time stamp aside, every complete file is the same.
  const auto without_time = [](std::string text) {
    const std::size_t at = text.find("\"exported_at\"");
    return at == std::string::npos ? text : text.erase(at, text.find('\n', at) - at);
  };
  const std::string complete = without_time(read_file(out));
  std::mt19937 random(11);
  std::uniform_int_distribution<long> delay(0, whole_run.count());
  for (int kill = 0; kill < 300; ++kill) {
    testing::run_program_and_kill(args, env(), std::chrono::microseconds(delay(random)));
  }
  std::vector<std::string> left;
  for (const auto& item : std::filesystem::directory_iterator(home.path())) {
    if (item.path().filename().string().starts_with(".")) left.push_back(item.path().filename());
  }
  // Each export removes what killed ones left; only a kill in the instant
  // between naming the finished file and renaming it leaves a name at all.
  EXPECT_LE(left.size(), 1u) << left.size() << " temporary files left after 300 kills";
  // Every kill left a complete file behind.
  EXPECT_EQ(without_time(read_file(out)), complete);
  // A name given in the last instant before the rename is removed by the
  // next export.
  ASSERT_EQ(run(args).exit_code, 0);
  for (const auto& item : std::filesystem::directory_iterator(home.path())) {
    EXPECT_FALSE(item.path().filename().string().starts_with(".out.json.")) << item.path();
  }
}

TEST(Overrides, DefaultValuesCountAsNotGiven) {
  TempDir dir;
  write_file(dir / "config.toml",
             "[general]\nrefresh_rate = 10\ntheme = \"matrix\"\n[limits]\ndaily_budget = 5\n");
  std::ostringstream warnings;
  Config config(
      dir / "config.toml", [] { return std::filesystem::path(); }, warnings);
  Options defaults;
  defaults.budget = 0;
  apply_overrides(defaults, config);
  EXPECT_EQ(config.refresh_rate(), ConfigValue{std::int64_t{10}});
  EXPECT_EQ(config.theme(), ConfigValue{std::string("matrix")});
  EXPECT_EQ(config.daily_budget(), ConfigValue{std::int64_t{5}});

  Options given;
  given.refresh = 4;
  given.theme = "minimal";
  given.budget = 150000;
  given.compact = given.no_logo = given.debug = true;
  apply_overrides(given, config);
  EXPECT_EQ(config.refresh_rate(), ConfigValue{std::int64_t{4}});
  EXPECT_EQ(config.theme(), ConfigValue{std::string("minimal")});
  EXPECT_EQ(config.daily_budget(), ConfigValue{std::int64_t{150000}});
  EXPECT_EQ(config.compact_mode(), ConfigValue{true});
  EXPECT_EQ(config.show_logo(), ConfigValue{false});
  EXPECT_EQ(config.debug_mode(), ConfigValue{true});
}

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
