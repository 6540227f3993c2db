// The built program over the hand-worked history, as a user meets it: the
// same tables, totals that agree with the export's, the refusals, the
// terminal's width, the colours, the local zone, and logs with nothing to
// count.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <sstream>

#include "cli/report_test_support.h"
#include "ui/ansi.h"
#include "ui/box_helper.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using testing::kDaily;
using testing::line;
using testing::ProcessResult;
using testing::ReportTest;
using testing::request;
using testing::utc;
using testing::write_file;

// The built program at the real clock, where nothing runs any more, gives
// what the in-process report gives.
TEST_F(ReportTest, ProgramPrintsTheSameTables) {
  // The program runs on the system's clock, so the in-process report is moved to the present too.
  // At the fixture's own time its last window would be marked as running and the two windows
  // tables would differ.
  clock.set(SystemClock().now());
  for (const std::string period : {"daily", "weekly", "monthly", "windows"}) {
    // COLUMNS has to match the 120 columns that report() uses by default, as the program would
    // otherwise fall back to 80 and print a narrower table.
    const ProcessResult result = run({period, "--by-model"}, {{"COLUMNS", "120"}});
    EXPECT_EQ(result.exit_code, 0) << result.error;
    EXPECT_EQ(result.output, report(request(*report_period(period), true))) << period;
    // The history holds no refused line and no unreadable folder, so anything on the error stream
    // is a failure.
    EXPECT_EQ(result.error, "");
  }
  // Compared with the literal table as well, since the loop alone would still pass if the program
  // and the in-process report went wrong together.
  EXPECT_EQ(run({"daily"}, {{"COLUMNS", "120"}}).output, kDaily);
}

struct ExportTotals {
  std::int64_t input = 0, output = 0, cache_write = 0, cache_read = 0;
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
  // Each line is a response of its own, so the tokens are the export's; the
  // costs are the responses' at list prices, cache included (c is Haiku 4.5),
  // windows and calendar alike, where the export's are the sessions'.
  const double all_cost = 0.0105 + 0.25 + 0.011075 + 1.95 + 0.021 + 0.0;
  const double ranged_cost = 0.25 + 0.011075 + 1.95 + 0.021;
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
      EXPECT_EQ(std::int64_t(totals["billed_input"]), expected.input) << period;
      EXPECT_EQ(std::int64_t(totals["billed_output"]), expected.output) << period;
      EXPECT_EQ(std::int64_t(totals["billed_cache_write"]), expected.cache_write) << period;
      EXPECT_EQ(std::int64_t(totals["billed_cache_read"]), expected.cache_read) << period;
      EXPECT_NEAR(double(totals["billed_cost_usd"]), c.calendar_cost, 1e-12) << period;
    }
  }
  // Over everything, the export's own printed totals.
  EXPECT_NE(exported.output.find("Total tokens: 61,000"), std::string::npos) << exported.output;
  EXPECT_NE(exported.output.find("Total cost: $2.23"), std::string::npos) << exported.output;
}

// In table mode the error takes the table's place on standard output. With --json that stream
// carries only a JSON object, so that a script can still parse it, and the readable line goes to
// the error stream.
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
    // Uses run_program directly because run() would put --report in front, and the first three
    // cases are about its absence. Just a non-zero exit and an empty standard output are required,
    // so no part of a report may have been printed.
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
      {"120", 120, "Cache write", "Cache w+r"},
      {"108", 108, "Cache write", "Cache w+r"},
      {"107", 107, "Cache w+r", "Models"},
      {std::nullopt, 80, "Cache w+r", "Models"},
      {"45", 45, "Dash. weighted", "Input"},
      // Below the narrowest table with costs: the period and the weighted
      // tokens, then lines cut at the edge.
      {"30", 30, "Weighted", "Cost"},
      {"24", 24, "Weighted", "Cost"},
      {"12", 12, "│ Day", "Cost"},
      {"1", 1, "…", "Cost"},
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
  const auto has_colour = [this](const std::map<std::string, std::string>& extra) {
    // Looks for the escape character with which every ANSI colour sequence begins.
    return run({"windows"}, extra).output.find('\x1b') != std::string::npos;
  };
  EXPECT_FALSE(has_colour({}));  // a pipe
  EXPECT_TRUE(has_colour({{"FORCE_COLOR", "1"}}));
  // With both variables set, NO_COLOR wins.
  EXPECT_FALSE(has_colour({{"FORCE_COLOR", "1"}, {"NO_COLOR", "1"}}));
  // The over-allowance window stands out in red.
  const std::string coloured = run({"windows"}, {{"FORCE_COLOR", "1"}}).output;
  // The note of f's window, whose 250,000 is 113.6% of the 220,000 allowance.
  const std::size_t over = coloured.find("over");
  ASSERT_NE(over, std::string::npos);
  const std::size_t line_start = coloured.rfind('\n', over);
  // Searches only from the start of that line up to the note, so red used in another row cannot
  // satisfy the test.
  EXPECT_NE(coloured.substr(line_start, over - line_start).find(RED), std::string::npos);
}

// TZ replaces the fixture's Europe/Berlin. c then joins b on 2025-10-26 and e joins d on
// 2025-12-31, so the six local days of Berlin become four.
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
    EXPECT_EQ(std::int64_t(doc["totals"]["dashboard_weighted"]), 0) << c.name;
  }
}

// Here --json is combined with --status instead of a report, and has to act as the single option
// --status-json does.
TEST_F(ReportTest, JsonWithStatusIsTheStatusJson) {
  const ProcessResult json = testing::run_program({"--status", "--json"}, program_env());
  const ProcessResult status_json = testing::run_program({"--status-json"}, program_env());
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.output, status_json.output);
  // Makes sure that the two equal outputs are a JSON object and not, say, the same plain text.
  EXPECT_EQ(json.output.front(), '{');
}

}  // namespace
}  // namespace quarsmith
