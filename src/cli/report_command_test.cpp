// Reports over a small hand-worked history: in-process at a fixed clock and
// zone for the whole tables, and through the built program for what a user
// meets: the options, the refusals, the colours, the terminal's width, and
// totals that agree with the export's.
#include "cli/report_command.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <sstream>

#include "doubles/fixed_clock.h"
#include "doubles/map_environment.h"
#include "test_support.h"
#include "ui/ansi.h"
#include "ui/box_helper.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempDir;
using testing::utc;
using testing::write_file;

std::string line(const std::string& id, const std::string& timestamp, const std::string& model,
                 int input, int output, const std::string& extra = "", int cache_write = 0,
                 int cache_read = 0) {
  return R"({"type":"assistant","timestamp":")" + timestamp + R"(","requestId":"r-)" + id +
         R"(","message":{"id":")" + id + R"(","model":")" + model +
         R"(","usage":{"input_tokens":)" + std::to_string(input) + R"(,"output_tokens":)" +
         std::to_string(output) + R"(,"cache_creation_input_tokens":)" +
         std::to_string(cache_write) + R"(,"cache_read_input_tokens":)" +
         std::to_string(cache_read) + "}}" + extra + "}\n";
}

// Local days are Berlin's. Costs at list prices unless logged:
//   a  10-25 23:30 CEST  sonnet 1000/500          cost 0.0105      weighted 1,500
//   b  10-26 02:30 CEST  opus   200/100           logged 0.25      weighted 1,500
//      (the first 02:30 of the day the clocks go back)
//   c  10-27 00:30 CET   haiku  5000/1000 +300w +7000r   0.0025    weighted 1,200
//      (still 10-26 in UTC)
//   f  12-28 11:00 CET   opus   30000/20000       cost 1.95        weighted 250,000
//   d  12-31 23:59 CET   sonnet 2000/1000         cost 0.021       weighted 3,000
//   e  01-01 00:00 CET   opus   100/100           logged 0 counts 0  weighted 1,000
// a appears twice (a second file repeats it) and counts once.
const std::string kLogA = line("a", "2025-10-25T21:30:00Z", "claude-sonnet-4-20250514", 1000, 500);
const std::string kLogs =
    kLogA +
    line("b", "2025-10-26T00:30:00Z", "claude-opus-4-20250514", 200, 100, R"(,"costUSD":0.25)") +
    line("c", "2025-10-26T23:30:00Z", "claude-haiku-4-5", 5000, 1000, "", 300, 7000) +
    line("f", "2025-12-28T10:00:00Z", "claude-opus-4-20250514", 30000, 20000) +
    line("d", "2025-12-31T22:59:00Z", "claude-sonnet-4-20250514", 2000, 1000) +
    line("e", "2025-12-31T23:00:00Z", "claude-opus-4-20250514", 100, 100, R"(,"costUSD":0)");

// Half an hour into the new year: the window of d and e still runs.
const UtcTime kNewYear = utc("2026-01-01T00:30:00");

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

  std::string report(ReportRequest request, int columns = 120, bool color = false) {
    const Config config(
        dir / "xdg/quarsmith-monitor/config.toml", [] { return fs::path(); }, warnings);
    return report_text(request, config, env, clock, testing::berlin_zone(), columns, color);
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
                    std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> e = program_env();
    for (auto& [name, value] : extra) e[name] = value;
    args.insert(args.begin(), "--report");
    return testing::run_program(args, e);
  }

  TempDir dir;
  MapEnvironment env;
  FixedClock clock{kNewYear};
  std::ostringstream warnings;
};

ReportRequest request(ReportPeriod period, bool by_model = false) {
  ReportRequest r;
  r.period = period;
  r.by_model = by_model;
  return r;
}

const std::string kDaily =
    R"(┌─ Usage by day ──────────────────────────────────────────────────────────────────────────────────┐
│ Day          Input  Output  Cache write  Cache read  Weighted   Cost  Models                    │
├─────────────────────────────────────────────────────────────────────────────────────────────────┤
│ 2025-10-25   1,000     500            0           0     1,500  $0.01  sonnet-4                  │
│ 2025-10-26     200     100            0           0     1,500  $0.25  opus-4                    │
│ 2025-10-27   5,000   1,000          300       7,000     1,200  $0.00  haiku-4                   │
│ 2025-12-28  30,000  20,000            0           0   250,000  $1.95  opus-4                    │
│ 2025-12-31   2,000   1,000            0           0     3,000  $0.02  sonnet-4                  │
│ 2026-01-01     100     100            0           0     1,000  $0.00  opus-4                    │
├─────────────────────────────────────────────────────────────────────────────────────────────────┤
│ Total       38,300  22,700          300       7,000   258,200  $2.23  opus-4, sonnet-4, haiku-4 │
└─────────────────────────────────────────────────────────────────────────────────────────────────┘
)";

// The week of the clock change, and the ISO week that holds New Year's Eve
// and New Year's Day: 2026-W01.
const std::string kWeeklyByModel =
    R"(┌─ Usage by ISO week ─────────────────────────────────────────────────────────────────────────────┐
│ Week         Input  Output  Cache write  Cache read  Weighted   Cost  Models                    │
├─────────────────────────────────────────────────────────────────────────────────────────────────┤
│ 2025-W43     1,200     600            0           0     3,000  $0.26  opus-4, sonnet-4          │
│   opus-4       200     100            0           0     1,500  $0.25                            │
│   sonnet-4   1,000     500            0           0     1,500  $0.01                            │
│ 2025-W44     5,000   1,000          300       7,000     1,200  $0.00  haiku-4                   │
│   haiku-4    5,000   1,000          300       7,000     1,200  $0.00                            │
│ 2025-W52    30,000  20,000            0           0   250,000  $1.95  opus-4                    │
│   opus-4    30,000  20,000            0           0   250,000  $1.95                            │
│ 2026-W01     2,100   1,100            0           0     4,000  $0.02  opus-4, sonnet-4          │
│   opus-4       100     100            0           0     1,000  $0.00                            │
│   sonnet-4   2,000   1,000            0           0     3,000  $0.02                            │
├─────────────────────────────────────────────────────────────────────────────────────────────────┤
│ Total       38,300  22,700          300       7,000   258,200  $2.23  opus-4, sonnet-4, haiku-4 │
└─────────────────────────────────────────────────────────────────────────────────────────────────┘
)";

const std::string kMonthlyByModel =
    R"(┌─ Usage by month ────────────────────────────────────────────────────────────────────────────────┐
│ Month        Input  Output  Cache write  Cache read  Weighted   Cost  Models                    │
├─────────────────────────────────────────────────────────────────────────────────────────────────┤
│ 2025-10      6,200   1,600          300       7,000     4,200  $0.26  opus-4, sonnet-4, haiku-4 │
│   opus-4       200     100            0           0     1,500  $0.25                            │
│   sonnet-4   1,000     500            0           0     1,500  $0.01                            │
│   haiku-4    5,000   1,000          300       7,000     1,200  $0.00                            │
│ 2025-12     32,000  21,000            0           0   253,000  $1.97  opus-4, sonnet-4          │
│   opus-4    30,000  20,000            0           0   250,000  $1.95                            │
│   sonnet-4   2,000   1,000            0           0     3,000  $0.02                            │
│ 2026-01        100     100            0           0     1,000  $0.00  opus-4                    │
│   opus-4       100     100            0           0     1,000  $0.00                            │
├─────────────────────────────────────────────────────────────────────────────────────────────────┤
│ Total       38,300  22,700          300       7,000   258,200  $2.23  opus-4, sonnet-4, haiku-4 │
└─────────────────────────────────────────────────────────────────────────────────────────────────┘
)";

// b's window opens at the first 02:00 of the day the clocks go back; the
// window of New Year's Eve is still running at kNewYear.
const std::string kWindowsByModel =
    R"(┌─ Five-hour windows · Max5 220,000 ────────────────────────────────────────────┐
│ Window start      Weighted   Share   Cost  Models                     Note    │
├───────────────────────────────────────────────────────────────────────────────┤
│ 2025-10-25 21:00     1,500    0.7%  $0.01  sonnet-4                           │
│   sonnet-4           1,500          $0.01                                     │
│ 2025-10-26 02:00     1,500    0.7%  $0.25  opus-4                             │
│   opus-4             1,500          $0.25                                     │
│ 2025-10-26 21:00     1,200    0.5%  $0.00  haiku-4                            │
│   haiku-4            1,200          $0.00                                     │
│ 2025-12-28 07:00   250,000  113.6%  $1.95  opus-4                     over    │
│   opus-4           250,000          $1.95                                     │
│ 2025-12-31 21:00     4,000    1.8%  $0.02  opus-4, sonnet-4           running │
│   opus-4             1,000          $0.00                                     │
│   sonnet-4           3,000          $0.02                                     │
├───────────────────────────────────────────────────────────────────────────────┤
│ Total              258,200          $2.23  opus-4, sonnet-4, haiku-4          │
└───────────────────────────────────────────────────────────────────────────────┘
)";

TEST_F(ReportTest, TablesOfTheHandWorkedHistory) {
  EXPECT_EQ(report(request(ReportPeriod::DAILY)), kDaily);
  EXPECT_EQ(report(request(ReportPeriod::WEEKLY, true)), kWeeklyByModel);
  EXPECT_EQ(report(request(ReportPeriod::MONTHLY, true)), kMonthlyByModel);
  EXPECT_EQ(report(request(ReportPeriod::WINDOWS, true)), kWindowsByModel);
  // Once that window has closed, nothing is running.
  clock.set(utc("2026-01-01T01:00:00"));
  const std::string later = report(request(ReportPeriod::WINDOWS));
  EXPECT_EQ(later.find("running"), std::string::npos) << later;
}

TEST_F(ReportTest, RangesKeepLocalDaysWithBothEndsIncluded) {
  ReportRequest daily = request(ReportPeriod::DAILY);
  // c is still 10-26 in UTC but 10-27 in Berlin; e is 12-31 in UTC only.
  daily.since = "2025-10-26";
  daily.until = "2025-12-31";
  EXPECT_EQ(report(daily, 80), R"(┌─ Usage by day · 2025-10-26 to 2025-12-31 ──────────────┐
│ Day          Input  Output  Cache w+r  Weighted   Cost │
├────────────────────────────────────────────────────────┤
│ 2025-10-26     200     100          0     1,500  $0.25 │
│ 2025-10-27   5,000   1,000      7,300     1,200  $0.00 │
│ 2025-12-28  30,000  20,000          0   250,000  $1.95 │
│ 2025-12-31   2,000   1,000          0     3,000  $0.02 │
├────────────────────────────────────────────────────────┤
│ Total       37,200  22,100      7,300   255,700  $2.22 │
└────────────────────────────────────────────────────────┘
)");
  // Windows go whole by the day they open: New Year's Eve's keeps e.
  ReportRequest windows = request(ReportPeriod::WINDOWS);
  windows.since = "2025-12-31";
  windows.until = "2025-12-31";
  EXPECT_EQ(report(windows, 80), R"(┌─ Five-hour windows · Max5 220,000 · 2025-12-31 ───┐
│ Window start      Weighted  Share   Cost  Note    │
├───────────────────────────────────────────────────┤
│ 2025-12-31 21:00     4,000   1.8%  $0.02  running │
├───────────────────────────────────────────────────┤
│ Total                4,000         $0.02          │
└───────────────────────────────────────────────────┘
)");
  struct Case {
    std::optional<std::string> since, until;
    std::vector<std::string> days;
  };
  const Case cases[] = {
      {"2026-01-01", std::nullopt, {"2026-01-01"}},
      {std::nullopt, "2025-10-25", {"2025-10-25"}},
      {"2025-10-27", "2025-10-27", {"2025-10-27"}},
      {"2025-11-01", "2025-11-30", {}},
      {"2027-01-01", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    ReportRequest r = request(ReportPeriod::DAILY);
    r.since = c.since;
    r.until = c.until;
    r.json = true;
    simdjson::dom::parser parser;
    const simdjson::dom::element doc = parser.parse(report(r));
    std::vector<std::string> days;
    for (const simdjson::dom::element row : doc["rows"].get_array()) {
      days.emplace_back(std::string_view(row["period"]));
    }
    EXPECT_EQ(days, c.days) << c.since.value_or("-") << " " << c.until.value_or("-");
  }
}

TEST_F(ReportTest, MalformedOrReversedRangesAreRefused) {
  struct Case {
    std::optional<std::string> since, until;
    std::string message;
  };
  const Case cases[] = {
      {"2025-13-01", std::nullopt, "--since expects a date as YYYY-MM-DD, not 2025-13-01"},
      {"2025-02-29", std::nullopt, "--since expects a date as YYYY-MM-DD, not 2025-02-29"},
      {std::nullopt, "25-06-01", "--until expects a date as YYYY-MM-DD, not 25-06-01"},
      {std::nullopt, "yesterday", "--until expects a date as YYYY-MM-DD, not yesterday"},
      {"2025-06-02", "2025-06-01", "--since 2025-06-02 lies after --until 2025-06-01"},
  };
  for (const Case& c : cases) {
    ReportRequest r = request(ReportPeriod::DAILY);
    r.since = c.since;
    r.until = c.until;
    try {
      report(r);
      ADD_FAILURE() << "accepted " << c.message;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// Every cell of the table is the JSON's figure as the table writes it.
TEST_F(ReportTest, JsonCarriesTheTablesFigures) {
  for (const ReportPeriod period :
       {ReportPeriod::DAILY, ReportPeriod::WEEKLY, ReportPeriod::MONTHLY, ReportPeriod::WINDOWS}) {
    ReportRequest r = request(period, true);
    const std::string table = report(r);
    r.json = true;
    const std::string json = report(r);
    simdjson::dom::parser parser;
    const simdjson::dom::element doc = parser.parse(json);
    EXPECT_EQ(std::string_view(doc["report"]), to_string(period));
    const auto expect_line = [&table](std::string_view label, simdjson::dom::element figures,
                                      bool windows) {
      const auto grouped = [](std::int64_t n) {
        std::string digits = std::to_string(n);
        for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
        return digits;
      };
      std::string cells = std::string(label);
      if (!windows) {
        for (const char* field : {"input", "output", "cache_write", "cache_read"}) {
          cells += " " + grouped(std::int64_t(figures[field]));
        }
      }
      cells += " " + grouped(std::llround(double(figures["weighted"])));
      const std::string expected = cells.substr(cells.find_first_not_of(' '));
      // Compare with the blanks between the cells squeezed to one.
      bool found = false;
      std::istringstream lines(table);
      for (std::string text; std::getline(lines, text);) {
        std::string squeezed;
        for (const char ch : strip_ansi(text)) {
          if (ch == ' ' && (squeezed.empty() || squeezed.back() == ' ')) continue;
          squeezed += ch;
        }
        if (squeezed.find("│ " + expected + " ") == 0) found = true;
      }
      EXPECT_TRUE(found) << expected << "\n" << table;
      char cost[32];
      std::snprintf(cost, sizeof cost, "$%.2f", double(figures["cost_usd"]));
      EXPECT_NE(table.find(cost), std::string::npos) << cost;
    };
    const bool windows = period == ReportPeriod::WINDOWS;
    for (const simdjson::dom::element row : doc["rows"].get_array()) {
      expect_line(std::string_view(row["period"]), row, windows);
      for (const simdjson::dom::element line : row["by_model"].get_array()) {
        expect_line("  " + std::string(std::string_view(line["model"])), line, windows);
      }
    }
    expect_line("Total", doc["totals"], windows);
  }
}

// The built program at the real clock, where nothing runs any more, gives
// what the in-process report gives.
TEST_F(ReportTest, ProgramPrintsTheSameTables) {
  clock.set(SystemClock().now());
  for (const std::string period : {"daily", "weekly", "monthly", "windows"}) {
    const ProcessResult result = run({period, "--by-model"}, {{"COLUMNS", "120"}});
    EXPECT_EQ(result.exit_code, 0) << result.error;
    EXPECT_EQ(result.output, report(request(*report_period(period), true))) << period;
    EXPECT_EQ(result.error, "");
  }
  EXPECT_EQ(run({"daily"}, {{"COLUMNS", "120"}}).output, kDaily);
}

struct ExportTotals {
  std::int64_t input = 0, output = 0, cache_write = 0, cache_read = 0;
  double cost = 0.0;
};

// The export's sessions, summed where `keep` says so, by sessions (windows)
// or by entries (calendar days, by their local day in Berlin).
ExportTotals export_totals(const std::string& json, const DayRange& range, bool windows) {
  simdjson::dom::parser parser;
  const simdjson::dom::element doc = parser.parse(json);
  const auto berlin_day = [](std::string_view timestamp) {
    const Instant when =
        Instant::from_utc(utc(timestamp.substr(0, 19)) -
                          std::chrono::hours(std::stoi(std::string(timestamp.substr(19, 3)))));
    return std::chrono::floor<std::chrono::days>(testing::berlin_zone().to_local(when.utc));
  };
  ExportTotals totals;
  for (const simdjson::dom::element session : doc["sessions"].get_array()) {
    const bool session_kept = range.holds(berlin_day(std::string_view(session["start_time"])));
    if (windows) {
      if (!session_kept) continue;
      totals.input += std::int64_t(session["tokens"]["input"]);
      totals.output += std::int64_t(session["tokens"]["output"]);
      totals.cache_write += std::int64_t(session["tokens"]["cache_write"]);
      totals.cache_read += std::int64_t(session["tokens"]["cache_read"]);
      totals.cost += double(session["cost"]["total_usd"]);
      continue;
    }
    for (const simdjson::dom::element entry : session["entries"].get_array()) {
      if (!range.holds(berlin_day(std::string_view(entry["timestamp"])))) continue;
      totals.input += std::int64_t(entry["tokens"]["input"]);
      totals.output += std::int64_t(entry["tokens"]["output"]);
      totals.cache_write += std::int64_t(entry["tokens"]["cache_write"]);
      totals.cache_read += std::int64_t(entry["tokens"]["cache_read"]);
    }
  }
  return totals;
}

TEST_F(ReportTest, TotalsAgreeWithTheExport) {
  const ProcessResult exported =
      testing::run_program({"--no-logo", "--export", (dir / "out.json").string()}, program_env());
  ASSERT_EQ(exported.exit_code, 0) << exported.output;
  const std::string json = testing::read_file(dir / "out.json");
  // Costs by the sessions' rule, entry by entry, for the calendar reports.
  const double all_cost = 0.0105 + 0.25 + 0.0025 + 1.95 + 0.021 + 0.0;
  const double ranged_cost = 0.25 + 0.0025 + 1.95 + 0.021;
  struct Case {
    std::vector<std::string> range_args;
    DayRange range;
    double calendar_cost;
  };
  const Case cases[] = {
      {{}, {}, all_cost},
      {{"--since", "2025-10-26", "--until", "2025-12-31"},
       parse_day_range("2025-10-26", "2025-12-31"),
       ranged_cost},
  };
  for (const Case& c : cases) {
    for (const std::string period : {"daily", "weekly", "monthly", "windows"}) {
      std::vector<std::string> args{period, "--json"};
      args.insert(args.end(), c.range_args.begin(), c.range_args.end());
      const ProcessResult result = run(args);
      ASSERT_EQ(result.exit_code, 0) << result.output << result.error;
      simdjson::dom::parser parser;
      const simdjson::dom::element totals = parser.parse(result.output)["totals"];
      const bool windows = period == "windows";
      const ExportTotals expected = export_totals(json, c.range, windows);
      EXPECT_EQ(std::int64_t(totals["input"]), expected.input) << period;
      EXPECT_EQ(std::int64_t(totals["output"]), expected.output) << period;
      EXPECT_EQ(std::int64_t(totals["cache_write"]), expected.cache_write) << period;
      EXPECT_EQ(std::int64_t(totals["cache_read"]), expected.cache_read) << period;
      EXPECT_NEAR(double(totals["cost_usd"]), windows ? expected.cost : c.calendar_cost, 1e-12)
          << period;
    }
  }
  // Over everything, the export's own printed totals.
  EXPECT_NE(exported.output.find("Total tokens: 61,000"), std::string::npos) << exported.output;
  EXPECT_NE(exported.output.find("Total cost: $2.23"), std::string::npos) << exported.output;
}

TEST_F(ReportTest, ProgramRefusesBadRangesWithAnErrorLine) {
  ProcessResult result = run({"daily", "--since", "2025-06-31"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "Error: --since expects a date as YYYY-MM-DD, not 2025-06-31\n");
  result = run({"weekly", "--since", "2025-06-02", "--until", "2025-06-01", "--json"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.output, "{\"error\":\"--since 2025-06-02 lies after --until 2025-06-01\"}\n");
  EXPECT_EQ(result.error, "Error: --since 2025-06-02 lies after --until 2025-06-01\n");
  // Options that belong to a report, and periods the report does not know.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--since", "2025-06-01"},
                                             {"--by-model"},
                                             {"--json"},
                                             {"--report", "yearly"},
                                             {"--report", "daily", "--status"},
                                             {"--report", "daily", "--export", "x.json"}}) {
    result = testing::run_program(args, program_env());
    EXPECT_NE(result.exit_code, 0) << args[0];
    EXPECT_EQ(result.output, "") << args[0];
  }
}

TEST_F(ReportTest, TablesFitTheTerminal) {
  struct Case {
    std::optional<std::string> columns;
    int width;
    std::string_view shows, hides;
  };
  const Case cases[] = {
      {"120", 120, "Cache write", "Cache w+r"}, {"100", 100, "Cache write", "Cache w+r"},
      {"99", 99, "Cache w+r", "Models"},        {std::nullopt, 80, "Cache w+r", "Models"},
      {"45", 45, "Weighted", "Input"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> extra;
    if (c.columns) extra["COLUMNS"] = *c.columns;
    for (const std::string period : {"daily", "windows"}) {
      const ProcessResult result = run({period, "--by-model"}, extra);
      const std::string label = period + " at " + c.columns.value_or("unset");
      std::istringstream lines(result.output);
      int widest = 0;
      for (std::string text; std::getline(lines, text);) {
        widest = std::max(widest, get_display_width(text));
      }
      EXPECT_LE(widest, c.width) << label << "\n" << result.output;
      if (period == "daily") {
        EXPECT_NE(result.output.find(c.shows), std::string::npos) << label;
        EXPECT_EQ(result.output.find(c.hides), std::string::npos) << label;
      }
    }
  }
}

TEST_F(ReportTest, ColoursFollowTheConsolesRules) {
  const auto has_colour = [this](std::map<std::string, std::string> extra) {
    return run({"windows"}, std::move(extra)).output.find('\x1b') != std::string::npos;
  };
  EXPECT_FALSE(has_colour({}));  // a pipe
  EXPECT_TRUE(has_colour({{"FORCE_COLOR", "1"}}));
  EXPECT_FALSE(has_colour({{"FORCE_COLOR", "1"}, {"NO_COLOR", "1"}}));
  // The over-allowance window stands out in red.
  const std::string coloured = run({"windows"}, {{"FORCE_COLOR", "1"}}).output;
  const std::size_t over = coloured.find("over");
  ASSERT_NE(over, std::string::npos);
  const std::size_t line_start = coloured.rfind('\n', over);
  EXPECT_NE(coloured.substr(line_start, over - line_start).find(RED), std::string::npos);
}

TEST_F(ReportTest, DaysAreTheLocalZones) {
  const ProcessResult result = run({"daily", "--json"}, {{"TZ", "UTC"}});
  simdjson::dom::parser parser;
  std::vector<std::string> days;
  for (const simdjson::dom::element row : parser.parse(result.output)["rows"].get_array()) {
    days.emplace_back(std::string_view(row["period"]));
  }
  // c falls on 10-26 and e on 12-31 in UTC.
  EXPECT_EQ(days,
            (std::vector<std::string>{"2025-10-25", "2025-10-26", "2025-12-28", "2025-12-31"}));
}

TEST_F(ReportTest, EmptyAndUnreadableLogsGiveAnEmptyReport) {
  struct Case {
    std::string name;
    std::string content;  // nothing: no log file at all
    std::string error;
  };
  const Case cases[] = {
      {"no logs", "", ""},
      // Counts that no log writes make a line an error.
      {"every line an error",
       line("x", "2025-06-01T10:00:00Z", "claude-sonnet-4", -5, 10) +
           line("y", "2025-06-01T10:01:00Z", "claude-sonnet-4", 10, 10, R"(,"costUSD":-1)"),
       "2 log lines or files could not be read and are not counted\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir / "data");
    fs::create_directories(dir / "data");
    if (!c.content.empty()) write_file(dir / "data/p/bad.jsonl", c.content);
    ProcessResult result = run({"daily"});
    EXPECT_EQ(result.exit_code, 0) << c.name;
    EXPECT_NE(result.output.find("No usage in this range"), std::string::npos) << c.name;
    EXPECT_NE(result.output.find("│ Total"), std::string::npos) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    result = run({"windows", "--json"});
    EXPECT_EQ(result.exit_code, 0) << c.name;
    simdjson::dom::parser parser;
    const simdjson::dom::element doc = parser.parse(result.output);
    EXPECT_EQ(doc["rows"].get_array().size(), 0U) << c.name;
    EXPECT_EQ(double(doc["totals"]["weighted"]), 0.0) << c.name;
  }
}

TEST_F(ReportTest, JsonWithStatusIsTheStatusJson) {
  const ProcessResult json = testing::run_program({"--status", "--json"}, program_env());
  const ProcessResult status_json = testing::run_program({"--status-json"}, program_env());
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.output, status_json.output);
  EXPECT_EQ(json.output.front(), '{');
}

}  // namespace
}  // namespace quarsmith
