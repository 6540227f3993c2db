// The history archive through the built program: written by the run modes,
// merged by --import, safe with many runs at once and with a killed one.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/help_text.h"
#include "core/settings/config.h"
#include "core/store/history_archive.h"
#include "core/store/sqlite_db.h"
#include "core/usage/usage_refresh.h"
#include "doubles/fixed_clock.h"
#include "doubles/map_environment.h"
#include "doubles/memory_debug_log.h"
#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::ProcessResult;
using quarsmith::testing::run_program;
using quarsmith::testing::TempDir;
using quarsmith::testing::usage_line;
using quarsmith::testing::write_file;

std::string stamp(int minute) {
  return fmt::format("2026-12-31T{:02}:{:02}:00Z", 8 + minute / 60, minute % 60);
}

std::string lines(const std::string& prefix, int from, int count) {
  std::string text;
  for (int i = from; i < from + count; ++i) {
    text += usage_line(prefix + std::to_string(i), stamp(i % 600), 100 + i, 10);
  }
  return text;
}

void append(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::app) << text;
}

class HistoryProgramTest : public ::testing::Test {
 protected:
  HistoryProgramTest() { write_file(dir / "xdg/quarsmith-monitor/config.toml", settings()); }
  virtual std::string settings() const { return "[general]\nclaude_plan = \"max5\"\n"; }

  std::map<std::string, std::string> program_env(const std::string& home = "home") const {
    return {{"HOME", (dir / home).string()},
            {"XDG_CONFIG_HOME", (dir / "xdg").string()},
            {"XDG_CACHE_HOME", (dir / home / "cache").string()},
            {"CLAUDE_DATA_PATH", (dir / "data").string()},
            {"QUARSMITH_MACHINE", home},
            {"TZ", "Europe/Berlin"}};
  }
  HistoryPlace place(const std::string& home = "home") const {
    return {dir / home / ".local/share/quarsmith-monitor", home};
  }
  fs::path archive_file(const std::string& home = "home") const {
    return place(home).dir / HISTORY_FILE;
  }
  std::map<std::string, std::int64_t> records_by_machine(const std::string& home = "home") const {
    HistoryArchive archive(place(home));
    std::map<std::string, std::int64_t> counts;
    archive.scan([&](const HistoryRecord& record) { ++counts[record.machine]; });
    return counts;
  }

  TempDir dir;
};

TEST_F(HistoryProgramTest, EveryRunModeKeepsWhatItReads) {
  write_file(dir / "data/p/a.jsonl", lines("a", 0, 5));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--status"}, {"--report", "daily"}}) {
    const ProcessResult run = run_program(args, program_env());
    EXPECT_EQ(run.exit_code, 0) << run.error;
    EXPECT_EQ(run.error, "");
  }
  EXPECT_EQ(records_by_machine(), (std::map<std::string, std::int64_t>{{"home", 5}}));
  append(dir / "data/p/a.jsonl", lines("a", 5, 2));
  const ProcessResult exported =
      run_program({"--no-logo", "--export", (dir / "out.json").string()}, program_env());
  EXPECT_EQ(exported.exit_code, 0) << exported.error;
  EXPECT_EQ(records_by_machine(), (std::map<std::string, std::int64_t>{{"home", 7}}));
}

TEST_F(HistoryProgramTest, HistoryOffInTheSettingsKeepsNothing) {
  write_file(dir / "xdg/quarsmith-monitor/config.toml",
             "[general]\nclaude_plan = \"max5\"\nhistory = false\n");
  write_file(dir / "data/p/a.jsonl", lines("a", 0, 5));
  EXPECT_EQ(run_program({"--status"}, program_env()).exit_code, 0);
  EXPECT_EQ(run_program({"--report", "daily"}, program_env()).exit_code, 0);
  EXPECT_FALSE(fs::exists(dir / "home/.local/share"));
  const ProcessResult import = run_program({"--import", (dir / "data").string()}, program_env());
  EXPECT_EQ(import.exit_code, 1);
  EXPECT_NE(import.output.find("history is off"), std::string::npos) << import.output;
}

// A laptop's archive, copied over, and a copy of its log folder: each
// record comes in once, under the machine it was read on.
TEST_F(HistoryProgramTest, ImportsOfAnArchiveAndOfALogFolderAreIdempotent) {
  write_file(dir / "data/p/a.jsonl", lines("d", 0, 4));
  ASSERT_EQ(run_program({"--status"}, program_env("desk")).exit_code, 0);
  write_file(dir / "laptop-logs/p/l.jsonl", lines("l", 0, 3) + lines("d", 0, 1));
  std::map<std::string, std::string> laptop = program_env("laptop");
  laptop["CLAUDE_DATA_PATH"] = (dir / "laptop-logs").string();
  ASSERT_EQ(run_program({"--report", "monthly"}, laptop).exit_code, 0);
  fs::copy_file(archive_file("laptop"), dir / "laptop.sqlite3");

  for (int round = 0; round < 2; ++round) {
    const ProcessResult run =
        run_program({"--import", (dir / "laptop.sqlite3").string()}, program_env("desk"));
    EXPECT_EQ(run.exit_code, 0) << run.output << run.error;
    EXPECT_EQ(run.output, fmt::format("Imported {} new records of 4 from {}\n", round == 0 ? 3 : 0,
                                      (dir / "laptop.sqlite3").string()));
  }
  EXPECT_EQ(records_by_machine("desk"),
            (std::map<std::string, std::int64_t>{{"desk", 4}, {"laptop", 3}}));

  write_file(dir / "tablet-logs/p/t.jsonl", lines("t", 0, 2) + lines("l", 0, 1));
  for (int round = 0; round < 2; ++round) {
    const ProcessResult run = run_program(
        {"--import", (dir / "tablet-logs").string(), "--machine", "tablet"}, program_env("desk"));
    EXPECT_EQ(run.exit_code, 0) << run.output << run.error;
    EXPECT_EQ(run.output, fmt::format("Imported {} new records of 3 from {}\n", round == 0 ? 2 : 0,
                                      (dir / "tablet-logs").string()));
  }
  EXPECT_EQ(records_by_machine("desk"),
            (std::map<std::string, std::int64_t>{{"desk", 4}, {"laptop", 3}, {"tablet", 2}}));

  const ProcessResult bad =
      run_program({"--import", (dir / "data/p/a.jsonl").string()}, program_env("desk"));
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.output.find("is not a quarsmith-monitor history archive"), std::string::npos)
      << bad.output;
}

// Once the assistant has deleted a month's logs, the reports still show it,
// with the same figures, from the archive; --since/--until select from it.
TEST_F(HistoryProgramTest, ReportsOfDeletedLogsEqualThoseBefore) {
  // Three months, in two folders; one record repeated in a resumed file.
  write_file(dir / "data/p/oct.jsonl",
             usage_line("o1", "2026-10-03T09:00:00Z", 1200, 300, "claude-opus-4-20250514") +
                 usage_line("o2", "2026-10-31T23:30:00Z", 50, 5, "claude-3-5-haiku-20241022"));
  write_file(dir / "data/p/nov.jsonl",
             usage_line("n1", "2026-11-15T12:00:00+01:00", 400, 40) +
                 usage_line("o2", "2026-10-31T23:30:00Z", 50, 5, "claude-3-5-haiku-20241022"));
  write_file(dir / "data/q/dec.jsonl", usage_line("d1", "2026-12-30T08:00:00Z", 700, 70));
  const std::vector<std::vector<std::string>> reports = {
      {"--report", "daily"},
      {"--report", "weekly", "--by-model"},
      {"--report", "monthly", "--json"},
      {"--report", "windows"},
      {"--report", "monthly", "--since", "2026-10-05", "--until", "2026-11-30"},
      {"--report", "daily", "--by-project", "--by-model", "--json", "--until", "2026-11-15"},
      {"--report", "weekly", "--by-machine", "--json", "--since", "2026-10-31"}};
  // Each zone's days are summed apart: a half-hour zone and one whose night
  // of 2026-10-31 is another day.
  const std::vector<std::string> zones = {"Europe/Berlin", "Asia/Kolkata", "America/St_Johns"};
  const auto env_in = [&](const std::string& zone) {
    std::map<std::string, std::string> env = program_env();
    env["TZ"] = zone;
    return env;
  };
  std::vector<std::string> before;
  for (const std::string& zone : zones) {
    for (const std::vector<std::string>& args : reports) {
      const ProcessResult run = run_program(args, env_in(zone));
      ASSERT_EQ(run.exit_code, 0) << run.error;
      before.push_back(run.output);
    }
  }
  ASSERT_NE(before[2].find("2026-10"), std::string::npos) << before[2];
  fs::remove(dir / "data/p/oct.jsonl");
  fs::remove(dir / "data/p/nov.jsonl");
  // Twice: the second time from the sums the first made.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t z = 0; z < zones.size(); ++z) {
      for (std::size_t i = 0; i < reports.size(); ++i) {
        const ProcessResult run = run_program(reports[i], env_in(zones[z]));
        EXPECT_EQ(run.exit_code, 0) << run.error;
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.output, before[z * reports.size() + i]) << zones[z] << " " << reports[i][1];
      }
    }
  }
  {
    // The past the logs no longer reach came from sums, each zone's own.
    SqliteDatabase db(archive_file(), SqliteDatabase::Mode::READ_ONLY);
    EXPECT_GT(db.query_int64("SELECT count(DISTINCT end - start) FROM summed_spans").value_or(0),
              1);
  }
  // An older machine's logs for a month already summed count at once, the
  // record both hold once.
  write_file(dir / "old-logs/p/x.jsonl",
             usage_line("x1", "2026-10-10T10:00:00Z", 777, 7) +
                 usage_line("o1", "2026-10-03T09:00:00Z", 1200, 300, "claude-opus-4-20250514"));
  ASSERT_EQ(run_program({"--import", (dir / "old-logs").string()}, program_env()).exit_code, 0);
  const ProcessResult grown = run_program(reports[2], program_env());
  EXPECT_NE(grown.output.find(R"("period": "2026-10", "responses": 2, "billed_input": 1977,)"),
            std::string::npos)
      << grown.output;
  // With history off the reports see the logs alone.
  write_file(dir / "xdg/quarsmith-monitor/config.toml",
             "[general]\nclaude_plan = \"max5\"\nhistory = false\n");
  const ProcessResult alone = run_program(reports[2], program_env());
  EXPECT_EQ(alone.output.find("2026-10"), std::string::npos) << alone.output;
}

// A log file written anew keeps what the archive took of its old content.
TEST_F(HistoryProgramTest, AFileWrittenAnewKeepsItsOldRecords) {
  write_file(dir / "data/p/a.jsonl", lines("a", 0, 3));
  ASSERT_EQ(run_program({"--report", "daily", "--json"}, program_env()).exit_code, 0);
  write_file(dir / "data/p/a.jsonl", lines("b", 0, 2));
  for (int run = 0; run < 2; ++run) {
    const ProcessResult report = run_program({"--report", "daily", "--json"}, program_env());
    ASSERT_EQ(report.exit_code, 0) << report.error;
    EXPECT_NE(report.output.find(fmt::format(R"("responses": 5, "billed_input": {})",
                                             100 + 101 + 102 + 100 + 101)),
              std::string::npos)
        << report.output;
  }
}

// An export keeps to the logs unless --history asks for the archive too.
TEST_F(HistoryProgramTest, AnExportAddsTheArchiveOnlyWhenAsked) {
  write_file(dir / "data/p/a.jsonl", lines("a", 0, 3));
  write_file(dir / "data/p/b.jsonl", lines("b", 0, 2));
  ASSERT_EQ(run_program({"--status"}, program_env()).exit_code, 0);
  fs::remove(dir / "data/p/b.jsonl");
  const auto exported = [&](bool history) {
    std::vector<std::string> args = {"--no-logo", "--export", (dir / "out.json").string()};
    if (history) args.push_back("--history");
    const ProcessResult run = run_program(args, program_env());
    EXPECT_EQ(run.exit_code, 0) << run.output << run.error;
    return run.output;
  };
  EXPECT_NE(exported(false).find(fmt::format("Total tokens: {}", 100 + 101 + 102 + 3 * 10)),
            std::string::npos);
  EXPECT_NE(exported(true).find(fmt::format("Total tokens: {}", 2 * (100 + 101) + 102 + 5 * 10)),
            std::string::npos);
}

// A laptop's archive brought in: the reports count both machines' records,
// each under its own machine with --by-machine.
TEST_F(HistoryProgramTest, ReportsByMachine) {
  write_file(dir / "data/p/a.jsonl", usage_line("d1", "2026-12-30T08:00:00Z", 700, 70) +
                                         usage_line("d2", "2026-12-30T09:00:00Z", 300, 30));
  std::map<std::string, std::string> laptop = program_env("laptop");
  laptop["CLAUDE_DATA_PATH"] = (dir / "laptop-logs").string();
  write_file(dir / "laptop-logs/p/l.jsonl", usage_line("l1", "2026-12-30T10:00:00Z", 50, 5));
  ASSERT_EQ(run_program({"--status"}, laptop).exit_code, 0);
  ASSERT_EQ(
      run_program({"--import", archive_file("laptop").string()}, program_env("desk")).exit_code, 0);
  const ProcessResult table =
      run_program({"--report", "monthly", "--by-machine"}, program_env("desk"));
  ASSERT_EQ(table.exit_code, 0) << table.error;
  const std::size_t month = table.output.find("2026-12");
  const std::size_t desk = table.output.find("  desk");
  const std::size_t lap = table.output.find("  laptop");
  ASSERT_NE(month, std::string::npos) << table.output;
  EXPECT_LT(month, desk) << table.output;
  EXPECT_LT(desk, lap) << table.output;
  EXPECT_NE(table.output.find("1,050"), std::string::npos) << table.output;  // all input

  const ProcessResult json =
      run_program({"--report", "monthly", "--by-machine", "--json"}, program_env("desk"));
  ASSERT_EQ(json.exit_code, 0) << json.error;
  EXPECT_NE(json.output.find(R"("by_machine": [{"machine": "desk", )"), std::string::npos)
      << json.output;
  EXPECT_NE(json.output.find(R"({"machine": "laptop", )"), std::string::npos) << json.output;
  const ProcessResult both =
      run_program({"--report", "monthly", "--by-machine", "--by-project"}, program_env("desk"));
  EXPECT_EQ(both.exit_code, USAGE_ERROR_STATUS);
  EXPECT_NE(both.error.find("--by-machine"), std::string::npos) << both.error;
}

// Fifty status lines at once, while a dashboard refreshes and the logs
// grow: no run fails or complains, and every record is kept once.
TEST_F(HistoryProgramTest, FiftyStatusRunsAndADashboardAtOnce) {
  const fs::path log = dir / "data/p/a.jsonl";
  write_file(log, lines("a", 0, 200));
  std::string script = "pids=''; for i in $(seq 50); do env -i";
  for (const auto& [name, value] : program_env()) script += fmt::format(" {}='{}'", name, value);
  script += fmt::format(
      " '{}' --status >/dev/null 2>>'{}' & pids=\"$pids $!\"; done; fail=0; "
      "for p in $pids; do wait $p || fail=1; done; exit $fail",
      QUARSMITH_BINARY, (dir / "errors.txt").string());
  write_file(dir / "runs.sh", script);

  MapEnvironment env;
  for (const auto& [name, value] : program_env()) env.set(name, value);
  std::ostringstream warnings;
  const Config config(
      dir / "xdg/quarsmith-monitor/config.toml", [] { return fs::path(); }, warnings);
  FixedClock clock(testing::utc("2026-12-31T12:00:00"));
  MemoryDebugLog debug_log;
  UsageRefresh refresh(config, env, clock, debug_log);

  int status = -1;
  std::thread runs([&] { status = std::system(("bash " + (dir / "runs.sh").string()).c_str()); });
  for (int cycle = 0; cycle < 10; ++cycle) {
    append(log, lines("a", 200 + cycle * 10, 10));
    UsageData data;
    refresh.run(data);
    clock.advance(std::chrono::minutes(11));
  }
  refresh.save_cache();
  runs.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testing::read_file(dir / "errors.txt"), "");
  EXPECT_EQ(records_by_machine(), (std::map<std::string, std::int64_t>{{"home", 300}}));
  HistoryArchive archive(place());
  EXPECT_TRUE(archive.check_integrity());
}

// An import killed at some moment of its writes leaves an archive that opens,
// passes its check and holds whole batches; the next import completes it.
TEST_F(HistoryProgramTest, AKilledImportLeavesAnArchiveThatOpens) {
  write_file(dir / "big/p/a.jsonl", lines("b", 0, 60'000));
  write_file(dir / "data/p/a.jsonl", lines("a", 0, 1));
  ASSERT_EQ(run_program({"--status"}, program_env()).exit_code, 0);
  for (const int delay_ms : {150, 400}) {
    testing::run_program_and_kill({"--import", (dir / "big").string()}, program_env(),
                                  std::chrono::milliseconds(delay_ms));
    HistoryArchive archive(place());
    ASSERT_TRUE(archive.usable());
    EXPECT_TRUE(archive.check_integrity());
    EXPECT_TRUE(archive.take_notices().empty());
  }
  EXPECT_EQ(run_program({"--import", (dir / "big").string()}, program_env()).exit_code, 0);
  HistoryArchive archive(place());
  EXPECT_EQ(archive.record_count(), 60'000 + 1);
}

}  // namespace
}  // namespace quarsmith
