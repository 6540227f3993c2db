#pragma once

// The hand-worked history that the report tests share, and a fixture that
// holds it in temporary folders, in-process and for the built program.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/report_command.h"
#include "doubles/fixed_clock.h"
#include "doubles/map_environment.h"
#include "test_support.h"
#include "ui/ansi.h"
#include "ui/box_helper.h"

namespace quarsmith::testing {

namespace fs = std::filesystem;

inline std::string line(const std::string& id, const std::string& timestamp,
                        const std::string& model, int input, int output,
                        const std::string& extra = "", int cache_write = 0, int cache_read = 0) {
  return R"({"type":"assistant","timestamp":")" + timestamp + R"(","requestId":"r-)" + id +
         R"(","message":{"id":")" + id + R"(","model":")" + model +
         R"(","usage":{"input_tokens":)" + std::to_string(input) + R"(,"output_tokens":)" +
         std::to_string(output) + R"(,"cache_creation_input_tokens":)" +
         std::to_string(cache_write) + R"(,"cache_read_input_tokens":)" +
         std::to_string(cache_read) + "}}" + extra + "}\n";
}

// Local days are Berlin's. Each line is a response of its own. Costs at list
// prices (cache writes at 1.25 and reads at 0.1 times the input price) unless
// logged:
//   a  10-25 23:30 CEST  sonnet 1000/500          cost 0.0105      weighted 1,500
//   b  10-26 02:30 CEST  opus   200/100           logged 0.25      weighted 1,500
//      (the first 02:30 of the day the clocks go back)
//   c  10-27 00:30 CET   haiku 4.5  5000/1000 +300w +7000r  0.011075  weighted 1,200
//      (still 10-26 in UTC)
//   f  12-28 11:00 CET   opus   30000/20000       cost 1.95        weighted 250,000
//   d  12-31 23:59 CET   sonnet 2000/1000         cost 0.021       weighted 3,000
//   e  01-01 00:00 CET   opus   100/100           logged 0 counts 0  weighted 1,000
// a appears twice (a second file repeats it) and counts once.
inline const std::string kLogA =
    line("a", "2025-10-25T21:30:00Z", "claude-sonnet-4-20250514", 1000, 500);
inline const std::string kLogs =
    kLogA +
    line("b", "2025-10-26T00:30:00Z", "claude-opus-4-20250514", 200, 100, R"(,"costUSD":0.25)") +
    line("c", "2025-10-26T23:30:00Z", "claude-haiku-4-5", 5000, 1000, "", 300, 7000) +
    line("f", "2025-12-28T10:00:00Z", "claude-opus-4-20250514", 30000, 20000) +
    line("d", "2025-12-31T22:59:00Z", "claude-sonnet-4-20250514", 2000, 1000) +
    line("e", "2025-12-31T23:00:00Z", "claude-opus-4-20250514", 100, 100, R"(,"costUSD":0)");

// Half an hour into the new year: the window of d and e still runs.
inline const UtcTime kNewYear = utc("2026-01-01T00:30:00");

class ReportTest : public ::testing::Test {
 protected:
  ReportTest() {
    write_file(dir / "data/p/one.jsonl", kLogs);
    write_file(dir / "data/p/two.jsonl", kLogA);
    write_file(dir / "xdg/quarsmith-monitor/config.toml", "[general]\nclaude_plan = \"max5\"\n");
    env.set("HOME", dir.path().string());
    env.set("CLAUDE_DATA_PATH", (dir / "data").string());
    env.set("XDG_CACHE_HOME", (dir / "cache").string());
  }

  std::string report(const ReportRequest& request, int columns = 120, bool color = false) {
    const Config config(
        dir / "xdg/quarsmith-monitor/config.toml", [] { return fs::path(); }, warnings);
    return report_text(request, config, env, clock, berlin_zone(), columns, color);
  }

  // The built program in the same world, with the days of Berlin.
  std::map<std::string, std::string> program_env() const {
    return {{"HOME", dir.path().string()},
            {"XDG_CONFIG_HOME", (dir / "xdg").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"CLAUDE_DATA_PATH", (dir / "data").string()},
            {"TZ", "Europe/Berlin"}};
  }
  ProcessResult run(std::vector<std::string> args,
                    const std::map<std::string, std::string>& extra = {}) const {
    std::map<std::string, std::string> e = program_env();
    for (const auto& [name, value] : extra) e[name] = value;
    args.insert(args.begin(), "--report");
    return run_program(args, e);
  }

  TempDir dir;
  MapEnvironment env;
  FixedClock clock{kNewYear};
  std::ostringstream warnings;
};

inline ReportRequest request(ReportPeriod period, bool by_model = false) {
  ReportRequest r;
  r.period = period;
  r.by_model = by_model;
  return r;
}

inline const std::string kDaily =
    R"(┌─ Usage by day ──────────────────────────────────────────────────────────────────────────────────────────┐
│ Day          Input  Output  Cache write  Cache read  Dash. weighted   Cost  Models                      │
├─────────────────────────────────────────────────────────────────────────────────────────────────────────┤
│ 2025-10-25   1,000     500            0           0           1,500  $0.01  sonnet-4                    │
│ 2025-10-26     200     100            0           0           1,500  $0.25  opus-4                      │
│ 2025-10-27   5,000   1,000          300       7,000           1,200  $0.01  haiku-4-5                   │
│ 2025-12-28  30,000  20,000            0           0         250,000  $1.95  opus-4                      │
│ 2025-12-31   2,000   1,000            0           0           3,000  $0.02  sonnet-4                    │
│ 2026-01-01     100     100            0           0           1,000  $0.00  opus-4                      │
├─────────────────────────────────────────────────────────────────────────────────────────────────────────┤
│ Total       38,300  22,700          300       7,000         258,200  $2.24  haiku-4-5, opus-4, sonnet-4 │
└─────────────────────────────────────────────────────────────────────────────────────────────────────────┘
)";

// The week of the clock change, and the ISO week that holds New Year's Eve
// and New Year's Day: 2026-W01.
}  // namespace quarsmith::testing
