// The status line in-process at a fixed clock, beside the dashboard's own
// screen for the same logs, and the built program as a status bar runs it.
#include "cli/status_command.h"

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <sstream>

#include "doubles/fixed_clock.h"
#include "doubles/map_environment.h"
#include "doubles/memory_debug_log.h"
#include "test_support.h"
#include "ui/box_helper.h"
#include "ui/display.h"
#include "ui/usage_status.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempDir;
using testing::usage_line;
using testing::utc;
using testing::write_file;

// A working morning: the window opened at 10:00 UTC (12:00 in Berlin) and it
// is 12:30 UTC; an older session of the day before counts for the plan guess.
const std::string kLogs =
    usage_line("y1", "2025-06-14T08:10:00Z", 30'000, 20'000) +
    usage_line("m1", "2025-06-15T10:05:00Z", 1000, 500) +
    usage_line("m2", "2025-06-15T11:00:00Z", 100, 100, "claude-opus-4-20250514") +
    usage_line("m3", "2025-06-15T12:00:00Z", 20'000, 5000) +
    usage_line("m4", "2025-06-15T12:20:00Z", 30'000, 10'000) +
    usage_line("m5", "2025-06-15T12:25:00Z", 2000, 1000, "claude-opus-4-20250514");

class StatusTest : public ::testing::Test {
 protected:
  StatusTest() {
    fs::create_directories(dir / "data");
    env.set("HOME", (dir / "home").string());
    env.set("CLAUDE_DATA_PATH", (dir / "data").string());
  }

  Config& settings(std::string_view text) {
    write_file(dir / "config.toml", text);
    config = std::make_unique<Config>(
        dir / "config.toml", [] { return fs::path(); }, warnings);
    return *config;
  }
  std::string status(std::string_view settings_text, bool json = false) {
    return status_text(settings(settings_text), env, clock, berlin, json, false);
  }

  TempDir dir;
  MapEnvironment env;
  FixedClock clock{utc("2025-06-15T12:30:00")};
  const LocalZone& berlin = testing::berlin_zone();
  std::ostringstream warnings;
  std::unique_ptr<Config> config;
};

TEST_F(StatusTest, LineAndJsonAtAFixedClock) {
  write_file(dir / "data/p/a.jsonl", kLogs);
  const std::string plan = "[general]\nclaude_plan = \"max5\"\n";
  EXPECT_EQ(status(plan), "🐺 Max5 37.5% 82,500/220,000 · 🔥 6,417/min · Reset 17:00 (2h 30m)");
  EXPECT_EQ(status(plan, true),
            R"({"plan":"max5","limit":220000,"tokens":82500,"percent":37.5,)"
            R"("burn_rate_per_minute":6416.7,"reset_at":"2025-06-15T17:00:00+02:00",)"
            R"("seconds_left":9000,"active":true,"official":null,"implied_limit":null})");
}

TEST_F(StatusTest, FiguresEqualTheDashboardsAtTheSameMoment) {
  write_file(dir / "data/p/a.jsonl", kLogs);
  const std::string plan = "[general]\nclaude_plan = \"max5\"\n";
  const std::string line = status(plan);

  std::ostringstream out;
  std::istringstream in;
  Console console(out, in, false);
  MemoryDebugLog debug_log;
  const DisplayContext context{
      env,       clock,   out,           console,
      debug_log, &berlin, [](double) {}, [] { return TerminalSize{80, 50}; }};
  QuarsmithDisplay display(*config, context);
  display.update_data();
  const std::string screen = strip_ansi(display.create_layout_simple());
  for (const char* shown :
       {" 37.5%", "TOKENS GEWICHTET:   82,500 / 220,000", "Verbrauchsrate:     6416.7 tokens/min",
        "Session-Reset: 17:00", "Tarif-Plan:     Max5 [220,000 Token-Limit]", "2h 30m"}) {
    EXPECT_NE(screen.find(shown), std::string::npos) << shown << "\n" << screen;
  }
  EXPECT_NE(line.find("37.5% 82,500/220,000"), std::string::npos);
}

TEST_F(StatusTest, PlanDetectionAsTheDashboardsWithoutStoringIt) {
  write_file(dir / "data/p/a.jsonl", kLogs);
  struct Case {
    std::string settings;
    std::optional<std::string> claude_plan;
    std::string start;
  };
  const Case cases[] = {
      {"[general]\nclaude_plan = \"max20\"\n", "pro", "🐺 Max20 10.3% 82,500/800,000 ·"},
      // No stored plan: the usage guess sees an 82,500 peak, so max5.
      {"", std::nullopt, "🐺 Max5 37.5% 82,500/220,000 ·"},
      {"[general]\nclaude_plan = \"Pro\"\n", "PRO", "🐺 Pro 187.5% 82,500/44,000 ·"},
      {"", "gold", "🐺 None 187.5% 82,500/44,000 ·"},
  };
  for (const Case& c : cases) {
    if (c.claude_plan) env.set("CLAUDE_PLAN", *c.claude_plan);
    const std::string before = c.settings;
    EXPECT_EQ(status(c.settings).rfind(c.start, 0), 0u) << status(c.settings);
    EXPECT_EQ(testing::read_file(dir / "config.toml"), before);
    env.set("CLAUDE_PLAN", "");
  }
}

TEST_F(StatusTest, WithoutActiveSessionItSaysSo) {
  write_file(dir / "data/p/a.jsonl", usage_line("y1", "2025-06-14T08:10:00Z", 100, 100));
  EXPECT_EQ(status("[general]\nclaude_plan = \"pro\"\n"), "🐺 Pro · Keine aktive Session");
  EXPECT_EQ(status("[general]\nclaude_plan = \"pro\"\n", true),
            R"({"plan":"pro","limit":44000,"tokens":0,"percent":0.0,"burn_rate_per_minute":0.0,)"
            R"("reset_at":null,"seconds_left":null,"active":false,"official":null,)"
            R"("implied_limit":null})");
}

// A folder below the data folder that cannot be read is passed over and said
// once on standard error, beside a line that stays one line; the data folder
// itself unreadable is an error naming it, not "no usage".
TEST_F(StatusTest, UnreadableFoldersAreToldAndAnUnreadableDataFolderIsAnError) {
  write_file(dir / "data/p/a.jsonl", kLogs);
  write_file(dir / "data/q/b.jsonl", usage_line("q1", "2025-06-15T12:10:00Z", 5000, 0));
  write_file(dir / "config.toml", "[general]\nclaude_plan = \"max5\"\n");
  const int outcome = testing::as_ordinary_user(dir.path(), [&] {
    fs::permissions(dir / "data/q", fs::perms::none);
    StatusRequest request;
    request.config = dir / "config.toml";
    const std::string said =
        "⚠️  Skipped unreadable folder: " + (dir / "data/q").string() + "\n";
    // Twice: the second run answers from the summary cache and says it too.
    for (int run = 0; run < 2; ++run) {
      std::ostringstream out;
      std::ostringstream errors;
      std::istringstream in;
      Console console(out, in, false);
      if (run_status(request, console, errors, env) != 0) return 1;
      if (errors.str() != said) return 2;
      if (out.str().find("🐺 Max5 ") != 0 || out.str().find('\n') != out.str().size() - 1) {
        return 3;
      }
    }
    fs::permissions(dir / "data", fs::perms::none);
    std::ostringstream out;
    std::ostringstream errors;
    std::istringstream in;
    Console console(out, in, false);
    if (run_status(request, console, errors, env) != 1) return 4;
    const bool named = out.str().find("Cannot read Claude data directory") != std::string::npos &&
                       out.str().find((dir / "data").string()) != std::string::npos;
    return named ? 0 : 5;
  });
  EXPECT_EQ(outcome, 0);
}

// The built program, run the way a prompt, tmux or the assistant runs it.// The built program, run
// the way a prompt, tmux or the assistant runs it.
class StatusProgramTest : public ::testing::Test {
 protected:
  StatusProgramTest() { fs::create_directories(home / "data"); }

  std::map<std::string, std::string> env() const {
    return {{"HOME", home.path().string()},
            {"XDG_CONFIG_HOME", (home / "xdg").string()},
            {"CLAUDE_DATA_PATH", (home / "data").string()}};
  }
  fs::path settings_file() const { return home / "xdg/quarsmith-monitor/config.toml"; }
  // A record stamped this very second, so a session is running.
  void log_now() const {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    write_file(home / "data/p/a.jsonl", usage_line("n1", date::format("%FT%TZ", now), 1000, 500));
  }

  TempDir home;
};

TEST_F(StatusProgramTest, OneLineOnAPipeWithoutColourOrPrompt) {
  log_now();
  // First start: no settings file and no plan, yet nothing is asked.
  const ProcessResult line =
      testing::run_program_with_open_input({"--status"}, env(),
                                           R"({"session_id":"abc","model":{"id":"x"}})"
                                           "\n",
                                           std::chrono::seconds(60));
  EXPECT_EQ(line.exit_code, 0) << line.output << line.error;
  EXPECT_TRUE(line.output.rfind("🐺 Pro 3.4% 1,500/44,000 · ", 0) == 0) << line.output;
  EXPECT_EQ(line.output.find('\n'), line.output.size() - 1);
  EXPECT_LE(get_display_width(line.output), 81);
  EXPECT_EQ(line.output.find('\x1b'), std::string::npos);
  EXPECT_EQ(line.error, "");
  // The defaults are written silently, as any first start does; no plan is stored.
  EXPECT_EQ(testing::read_file(settings_file()).find("claude_plan"), std::string::npos);

  const ProcessResult json = testing::run_program({"--status-json"}, env());
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.output.rfind(R"({"plan":"pro","limit":44000,"tokens":1500,"percent":3.4,)", 0), 0u)
      << json.output;
  EXPECT_TRUE(json.output.ends_with(",\"active\":true,\"official\":null,\"implied_limit\":null}\n"))
      << json.output;
}

TEST_F(StatusProgramTest, ColourOnlyWhenForcedAndNotRefused) {
  log_now();
  auto vars = env();
  vars["FORCE_COLOR"] = "1";
  EXPECT_NE(testing::run_program({"--status"}, vars).output.find("\x1b[92m3.4%"),
            std::string::npos);
  vars["NO_COLOR"] = "1";
  EXPECT_EQ(testing::run_program({"--status"}, vars).output.find('\x1b'), std::string::npos);
}

// The line keeps its error on standard output, where a status bar shows it;
// JSON readers get JSON or nothing there, and the words on standard error.
TEST_F(StatusProgramTest, MissingDataDirectoryIsAnErrorLine) {
  auto vars = env();
  vars.erase("CLAUDE_DATA_PATH");
  const struct {
    const char* option;
    std::string output;
    std::string error;
  } cases[] = {
      {"--status", "Error: 🐺 Claude data directory not found!\n", ""},
      {"--status-json", "{\"error\":\"🐺 Claude data directory not found!\"}\n",
       "Error: 🐺 Claude data directory not found!\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult result = testing::run_program({c.option}, vars);
    EXPECT_EQ(result.output, c.output) << c.option;
    EXPECT_EQ(result.error, c.error) << c.option;
    EXPECT_EQ(result.exit_code, 1) << c.option;
  }
  const ProcessResult traced = testing::run_program({"--status-json", "--debug"}, vars);
  EXPECT_EQ(traced.output, "{\"error\":\"🐺 Claude data directory not found!\"}\n");
  EXPECT_NE(traced.error.find("Traceback:"), std::string::npos) << traced.error;
}

// A status that cannot be written is no success: status 1 and one line on
// standard error, as the standard tools give.
TEST_F(StatusProgramTest, WriteErrorsOnStandardOutputEndWithStatusOne) {
  log_now();
  write_file(home / "data/p/b.jsonl", usage_line("old", "2025-06-14T08:10:00Z", 10, 10));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--status"},
        {"--status-json"},
        {"--version"},
        {"--help"},
        {"--no-logo", "--export", (home / "out.json").string()}}) {
    const ProcessResult result = testing::run_program_with_output_to("/dev/full", args, env());
    EXPECT_EQ(result.exit_code, 1) << args.front();
    EXPECT_EQ(result.error, "quarsmith-monitor: write error: No space left on device\n")
        << args.front();
  }
  // The export's file is written all the same.
  EXPECT_TRUE(testing::read_file(home / "out.json").ends_with("\n}"));
}

// A cache folder others may write is not used, and each run says so once
// on standard error; the figures are those of a run without the cache.
TEST_F(StatusProgramTest, ACacheFolderOthersMayWriteIsRefusedAndSaidOnce) {
  log_now();
  auto vars = env();
  vars["XDG_CACHE_HOME"] = (home / "cache").string();
  const fs::path folder = home / "cache/quarsmith-monitor";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  const std::string said = "⚠️  Cache folder " + folder.string() +
                           " not used: it is writable by group or others; running without the "
                           "cache\n";
  auto uncached = vars;
  uncached["QUARSMITH_NO_CACHE"] = "1";
  // The runs read the real clock, so the seconds left may tick between them.
  const auto figures = [](const std::string& json) {
    return std::regex_replace(json, std::regex(R"("seconds_left":\d+)"), R"("seconds_left":N)");
  };
  const std::string expected = figures(testing::run_program({"--status-json"}, uncached).output);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--status"},
        {"--status-json"},
        {"--no-logo", "--export", (home / "out.json").string()}}) {
    const ProcessResult result = testing::run_program(args, vars);
    EXPECT_EQ(result.exit_code, 0) << args.front();
    EXPECT_EQ(result.error, said) << args.front();
  }
  EXPECT_EQ(figures(testing::run_program({"--status-json"}, vars).output), expected);
  EXPECT_TRUE(fs::is_empty(folder));
}

// Runs killed at random moments leave no temporary cache file behind for
// long: the next write removes what they left.
TEST_F(StatusProgramTest, KilledRunsLeaveNoTemporaryCacheFiles) {
  // Enough lines that writing the caches takes a while.
  std::string lines;
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  for (int i = 0; i < 3000; ++i) {
    lines += usage_line("k" + std::to_string(i),
                        date::format("%FT%TZ", now - std::chrono::minutes(i % 600)), 100 + i, 7);
  }
  write_file(home / "data/p/a.jsonl", lines + std::string(8 << 20, '\n'));
  auto vars = env();
  vars["XDG_CACHE_HOME"] = (home / "cache").string();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(testing::run_program({"--status"}, vars).exit_code, 0);
  const auto cold = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  const fs::path folder = home / "cache/quarsmith-monitor";
  std::mt19937 random(23);
  std::uniform_int_distribution<long> delay(0, cold.count());
  const auto temporaries = [&] {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(folder)) {
      if (item.path().extension() == ".tmp") found.push_back(item.path().filename());
    }
    return found;
  };
  for (int kill = 0; kill < 100; ++kill) {
    // Every run starts cold, so every run writes.
    for (const auto& item : fs::directory_iterator(folder)) {
      if (item.path().extension() == ".cache") fs::remove(item);
    }
    testing::run_program_and_kill({"--status"}, vars, std::chrono::microseconds(delay(random)));
  }
  // Only a kill in the instant between naming a finished file and renaming
  // it leaves a name at all, and the next write of that cache removes it.
  EXPECT_LE(temporaries().size(), 3U) << ::testing::PrintToString(temporaries());
  for (const auto& item : fs::directory_iterator(folder)) {
    if (item.path().extension() == ".cache") fs::remove(item);
  }
  ASSERT_EQ(testing::run_program({"--status"}, vars).exit_code, 0);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// A CLAUDE_DATA_PATH naming no folder still falls back to the usual places,
// but the one line on standard error says which folder was read instead.
TEST_F(StatusProgramTest, PassedOverDataPathIsNamedOnStandardError) {
  fs::create_directories(home / ".claude/projects");
  auto vars = env();
  vars["CLAUDE_DATA_PATH"] = "/does/not/exist";
  const ProcessResult result = testing::run_program({"--status"}, vars);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.error, "⚠️  CLAUDE_DATA_PATH /does/not/exist is not a directory; using " +
                              (home / ".claude/projects").string() + " instead\n");
  EXPECT_EQ(result.output.find("CLAUDE_DATA_PATH"), std::string::npos);
  EXPECT_EQ(testing::run_program({"--status"}, env()).error, "");
}

TEST_F(StatusProgramTest, RefusesOptionsThatWouldWrite) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--status", "--export", "x.json"},
        {"--status-json", "--set-plan", "pro"},
        {"--status", "--status-json"}}) {
    const ProcessResult result = testing::run_program(args, env());
    EXPECT_NE(result.exit_code, 0) << args[1];
    EXPECT_FALSE(fs::exists(home / "x.json"));
    EXPECT_FALSE(fs::exists(settings_file()));
  }
}

}  // namespace
}  // namespace quarsmith
