// Where the built program finds the assistant's logs: the folders it names,
// the ones it reads together, and that a record met in two of them counts
// once. Every layout lives in a temporary HOME.

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempDir;
using testing::write_file;

// Stamped `seconds_ago` before `now`: seconds, so that the records fall into
// the running five-hour window the status and dashboard show.
std::string stamp(std::chrono::sys_seconds now, int seconds_ago) {
  return fmt::format("{:%FT%T}Z", now - std::chrono::seconds(seconds_ago));
}

// A user's world: HOME, settings with a plan, a cache, all temporary.
class World {
 public:
  World() {
    write_file(home / ".config/quarsmith-monitor/config.toml",
               "[general]\nclaude_plan = \"pro\"\n");
  }

  // The environment, with `extra` variables whose "~" stands for HOME.
  std::map<std::string, std::string> env(const std::map<std::string, std::string>& extra) const {
    std::map<std::string, std::string> vars = {
        {"HOME", home.path().string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"QUARSMITH_DEBUG_LOG", (home / "debug.log").string()}};
    for (auto [name, value] : extra) {
      for (std::size_t at; (at = value.find('~')) != std::string::npos;) {
        value.replace(at, 1, home.path().string());
      }
      vars[name] = value;
    }
    return vars;
  }

  TempDir home;
};

const std::chrono::sys_seconds kNow =
    std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
// Three records of 107, 207 and 407 tokens: "a" is the one a copied folder
// repeats.
const std::string kA = testing::usage_line("a", stamp(kNow, 3), 100, 7);
const std::string kB = testing::usage_line("b", stamp(kNow, 2), 200, 7);
const std::string kC = testing::usage_line("c", stamp(kNow, 1), 400, 7);

// What an export run says about the folders it read and what it found.
struct ExportReport {
  std::vector<std::string> found;  // "Found Claude data at" paths, HOME as "~"
  std::string totals;              // the "Total tokens" line
};

ExportReport report_of(const std::string& output, const std::string& home) {
  ExportReport report;
  static const std::regex found_line("Found Claude data at: (.*)");
  static const std::regex total_line("Total tokens: (.*)");
  std::smatch match;
  std::string::const_iterator from = output.begin();
  while (std::regex_search(from, output.end(), match, found_line)) {
    std::string path = match[1];
    if (path.starts_with(home)) path = "~" + path.substr(home.size());
    report.found.push_back(path);
    from = match.suffix().first;
  }
  if (std::regex_search(output, match, total_line)) report.totals = match[1];
  return report;
}

ExportReport run_export(const World& world, const std::map<std::string, std::string>& vars) {
  const ProcessResult result = testing::run_program(
      {"--debug", "--no-logo", "--export", (world.home / "out.json").string()}, world.env(vars));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return report_of(result.output, world.home.path().string());
}

TEST(LogFolders, EveryLayoutReadsItsFoldersAndEachRecordOnce) {
  struct Layout {
    const char* name;
    std::map<std::string, std::string> files;  // below HOME -> lines
    std::map<std::string, std::string> vars;
    std::vector<std::string> found;
    std::string totals;
  };
  const Layout layouts[] = {
      {"only the classic folder",
       {{".claude/projects/p/a.jsonl", kA}},
       {},
       {"~/.claude/projects"},
       "107"},
      {"only the XDG folder, its variable unset",
       {{".config/claude/projects/p/a.jsonl", kA}},
       {},
       {"~/.config/claude/projects"},
       "107"},
      {"the XDG folder where its variable says",
       {{"xdg/claude/projects/p/a.jsonl", kA}, {".config/claude/projects/p/b.jsonl", kB}},
       {{"XDG_CONFIG_HOME", "~/xdg"}},
       {"~/xdg/claude/projects"},
       "107"},
      {"both default folders, a record in each and one in both",
       {{".claude/projects/p/a.jsonl", kA + kB}, {".config/claude/projects/q/b.jsonl", kA + kC}},
       {},
       {"~/.claude/projects", "~/.config/claude/projects"},
       "721"},
      {"two accounts, and nothing of the defaults",
       {{"work/projects/p/a.jsonl", kA},
        {"own/projects/p/b.jsonl", kB},
        {".claude/projects/p/c.jsonl", kC}},
       {{"CLAUDE_CONFIG_DIR", "~/work,~/own"}},
       {"~/work/projects", "~/own/projects"},
       "314"},
      {"accounts with blanks, empty items, a missing one and one named twice",
       {{"work/projects/p/a.jsonl", kA}, {"own/projects/p/b.jsonl", kB}},
       {{"CLAUDE_CONFIG_DIR", " ~/work , ,~/missing,,~/own,~/work/ "}},
       {"~/work/projects", "~/own/projects"},
       "314"},
      {"accounts that do not exist leave the defaults",
       {{".claude/projects/p/c.jsonl", kC}},
       {{"CLAUDE_CONFIG_DIR", "~/missing"}},
       {"~/.claude/projects"},
       "407"},
      {"the named data folder wins over accounts and defaults",
       {{"data/a.jsonl", kA}, {"work/projects/p/b.jsonl", kB}, {".claude/projects/p/c.jsonl", kC}},
       {{"CLAUDE_DATA_PATH", "~/data"}, {"CLAUDE_CONFIG_DIR", "~/work"}},
       {"~/data"},
       "107"},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const World world;
    for (const auto& [path, lines] : layout.files) write_file(world.home / path, lines);
    const ExportReport report = run_export(world, layout.vars);
    EXPECT_EQ(report.found, layout.found);
    EXPECT_EQ(report.totals, layout.totals);
  }
}

// A default folder that is a link to another is the same folder.
TEST(LogFolders, ALinkedFolderIsReadOnce) {
  const World world;
  write_file(world.home / ".claude/projects/p/a.jsonl", kA + kB);
  fs::create_directories(world.home / ".config/claude");
  fs::create_directory_symlink(world.home / ".claude/projects",
                               world.home / ".config/claude/projects");
  const ExportReport report = run_export(world, {});
  EXPECT_EQ(report.found, std::vector<std::string>{"~/.claude/projects"});
  EXPECT_EQ(report.totals, "314");
}

TEST(LogFolders, NothingFoundListsEverySearchedFolderInOrder) {
  const World world;
  write_file(world.home / "a-file", "");
  const ProcessResult result = testing::run_program(
      {"--no-logo"},
      world.env({{"CLAUDE_DATA_PATH", "~/a-file"}, {"CLAUDE_CONFIG_DIR", "~/work, ~/own"}}));
  const std::string h = world.home.path().string();
  EXPECT_EQ(result.output,
            "Error: 🐺 Claude data directory not found!\n\nSearched in:\n  - " + h +
                "/a-file\n  - " + h + "/work/projects\n  - " + h + "/own/projects\n  - " + h +
                "/.claude/projects\n  - " + h + "/.config/claude/projects\n  - " + h +
                "/.local/share/claude/projects\n  - " + h +
                "/Library/Application Support/Claude/projects\n\nMake sure claude.ai/code is "
                "installed, or set "
                "CLAUDE_DATA_PATH environment variable.\n\nTip: Make sure claude.ai/code is "
                "installed or set CLAUDE_CONFIG_DIR or CLAUDE_DATA_PATH; to see the dashboard "
                "without logs, run quarsmith-monitor --demo\n");
  EXPECT_EQ(result.exit_code, 1);
}

// The status line, the export and the dashboard's first screen read the
// same two folders and agree on what they hold.
TEST(LogFolders, StatusExportAndDashboardAgreeOnTwoFolders) {
  const World world;
  write_file(world.home / ".claude/projects/p/a.jsonl", kA + kB);
  write_file(world.home / ".config/claude/projects/q/b.jsonl", kA + kC);
  const auto vars = world.env({{"COLUMNS", "100"}});

  const ProcessResult status = testing::run_program({"--status"}, vars);
  EXPECT_NE(status.output.find(" 721/44,000 "), std::string::npos) << status.output;
  EXPECT_EQ(run_export(world, {}).totals, "721");
  const ProcessResult dashboard =
      testing::run_program_and_signal({"--no-logo"}, vars, "RESERVE", SIGINT);
  const std::string screen =
      std::regex_replace(dashboard.output, std::regex("\x1b\\[[0-9;]*m"), "");
  EXPECT_TRUE(std::regex_search(screen, std::regex("TOKENS GEWICHTET: +721 / +44,000"))) << screen;
}

}  // namespace
}  // namespace quarsmith
