// Reports over a small hand-worked history, in-process at a fixed clock and
// zone: the whole tables, the ranges and the JSON beside the table.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <sstream>

#include "cli/report_test_support.h"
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

const std::string kWeeklyByModel =
    R"(┌─ Usage by ISO week ──────────────────────────────────────────────────────────────────────────────────────┐
│ Week          Input  Output  Cache write  Cache read  Dash. weighted   Cost  Models                      │
├──────────────────────────────────────────────────────────────────────────────────────────────────────────┤
│ 2025-W43      1,200     600            0           0           3,000  $0.26  opus-4, sonnet-4            │
│   opus-4        200     100            0           0           1,500  $0.25                              │
│   sonnet-4    1,000     500            0           0           1,500  $0.01                              │
│ 2025-W44      5,000   1,000          300       7,000           1,200  $0.01  haiku-4-5                   │
│   haiku-4-5   5,000   1,000          300       7,000           1,200  $0.01                              │
│ 2025-W52     30,000  20,000            0           0         250,000  $1.95  opus-4                      │
│   opus-4     30,000  20,000            0           0         250,000  $1.95                              │
│ 2026-W01      2,100   1,100            0           0           4,000  $0.02  opus-4, sonnet-4            │
│   opus-4        100     100            0           0           1,000  $0.00                              │
│   sonnet-4    2,000   1,000            0           0           3,000  $0.02                              │
├──────────────────────────────────────────────────────────────────────────────────────────────────────────┤
│ Total        38,300  22,700          300       7,000         258,200  $2.24  haiku-4-5, opus-4, sonnet-4 │
└──────────────────────────────────────────────────────────────────────────────────────────────────────────┘
)";

const std::string kMonthlyByModel =
    R"(┌─ Usage by month ─────────────────────────────────────────────────────────────────────────────────────────┐
│ Month         Input  Output  Cache write  Cache read  Dash. weighted   Cost  Models                      │
├──────────────────────────────────────────────────────────────────────────────────────────────────────────┤
│ 2025-10       6,200   1,600          300       7,000           4,200  $0.27  haiku-4-5, opus-4, sonnet-4 │
│   haiku-4-5   5,000   1,000          300       7,000           1,200  $0.01                              │
│   opus-4        200     100            0           0           1,500  $0.25                              │
│   sonnet-4    1,000     500            0           0           1,500  $0.01                              │
│ 2025-12      32,000  21,000            0           0         253,000  $1.97  opus-4, sonnet-4            │
│   opus-4     30,000  20,000            0           0         250,000  $1.95                              │
│   sonnet-4    2,000   1,000            0           0           3,000  $0.02                              │
│ 2026-01         100     100            0           0           1,000  $0.00  opus-4                      │
│   opus-4        100     100            0           0           1,000  $0.00                              │
├──────────────────────────────────────────────────────────────────────────────────────────────────────────┤
│ Total        38,300  22,700          300       7,000         258,200  $2.24  haiku-4-5, opus-4, sonnet-4 │
└──────────────────────────────────────────────────────────────────────────────────────────────────────────┘
)";

// b's window opens at the first 02:00 of the day the clocks go back, so its
// offset tells it from a window at the second; the window of New Year's Eve
// is still running at kNewYear.
const std::string kWindowsByModel =
    R"(┌─ Five-hour windows · Max5 220,000 ─────────────────────────────────────────────────────┐
│ Window start             Weighted   Share   Cost  Models                       Note    │
├────────────────────────────────────────────────────────────────────────────────────────┤
│ 2025-10-25 21:00            1,500    0.7%  $0.01  sonnet-4                             │
│   sonnet-4                  1,500          $0.01                                       │
│ 2025-10-26 02:00 +02:00     1,500    0.7%  $0.25  opus-4                               │
│   opus-4                    1,500          $0.25                                       │
│ 2025-10-26 21:00            1,200    0.5%  $0.01  haiku-4-5                            │
│   haiku-4-5                 1,200          $0.01                                       │
│ 2025-12-28 07:00          250,000  113.6%  $1.95  opus-4                       over    │
│   opus-4                  250,000          $1.95                                       │
│ 2025-12-31 21:00            4,000    1.8%  $0.02  opus-4, sonnet-4             running │
│   opus-4                    1,000          $0.00                                       │
│   sonnet-4                  3,000          $0.02                                       │
├────────────────────────────────────────────────────────────────────────────────────────┤
│ Total                     258,200          $2.24  haiku-4-5, opus-4, sonnet-4          │
└────────────────────────────────────────────────────────────────────────────────────────┘
)";

// Literal tables at the fixture's default 120 columns, wide enough for every column. Any change to
// layout, rounding, grouping or model order fails here, so a wanted change means working the
// expected tables out again from the history's entries.
TEST_F(ReportTest, TablesOfTheHandWorkedHistory) {
  EXPECT_EQ(report(request(ReportPeriod::DAILY)), kDaily);
  EXPECT_EQ(report(request(ReportPeriod::WEEKLY, true)), kWeeklyByModel);
  EXPECT_EQ(report(request(ReportPeriod::MONTHLY, true)), kMonthlyByModel);
  EXPECT_EQ(report(request(ReportPeriod::WINDOWS, true)), kWindowsByModel);
  // Once that window has closed, nothing is running.
  clock.set(utc("2026-01-01T01:00:00"));
  // The last window opens at 21:00 in Berlin, which is 20:00 UTC, and lasts five hours. The clock
  // therefore stands exactly on its end, 01:00 UTC, and this pins that a window no longer runs at
  // that instant.
  const std::string later = report(request(ReportPeriod::WINDOWS));
  EXPECT_EQ(later.find("running"), std::string::npos) << later;
}

TEST_F(ReportTest, RangesKeepLocalDaysWithBothEndsIncluded) {
  ReportRequest daily = request(ReportPeriod::DAILY);
  // c is still 10-26 in UTC but 10-27 in Berlin; e is 12-31 in UTC only.
  daily.since = "2025-10-26";
  daily.until = "2025-12-31";
  EXPECT_EQ(report(daily, 80), R"(┌─ Usage by day · 2025-10-26 to 2025-12-31 ────────────────────┐
│ Day          Input  Output  Cache w+r  Dash. weighted   Cost │
├──────────────────────────────────────────────────────────────┤
│ 2025-10-26     200     100          0           1,500  $0.25 │
│ 2025-10-27   5,000   1,000      7,300           1,200  $0.01 │
│ 2025-12-28  30,000  20,000          0         250,000  $1.95 │
│ 2025-12-31   2,000   1,000          0           3,000  $0.02 │
├──────────────────────────────────────────────────────────────┤
│ Total       37,200  22,100      7,300         255,700  $2.23 │
└──────────────────────────────────────────────────────────────┘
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

// The exact text is pinned because the command prints it to the user after "Error: ". Each message
// names the option at fault and repeats the value as it was typed.
TEST_F(ReportTest, MalformedOrReversedRangesAreRefused) {
  struct Case {
    std::optional<std::string> since, until;
    std::string message;
  };
  // A month that does not exist, a 29 February in a year that is not a leap year, a two-digit
  // year, and a word. In the last case both dates are valid alone and only their order is refused.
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
    // Only std::invalid_argument is caught. An exception of another type leaves the loop and fails
    // the test, so the type is checked as well as the message.
    try {
      report(r);
      // Reached only if the bad range was accepted. The failure is recorded without ending the
      // test, so the remaining cases still run.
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
        for (const char* field :
             {"billed_input", "billed_output", "billed_cache_write", "billed_cache_read"}) {
          cells += " " + grouped(std::int64_t(figures[field]));
        }
      }
      cells += " " + grouped(std::llround(double(figures["dashboard_weighted"])));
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
      std::snprintf(cost, sizeof cost, "$%.2f", double(figures["billed_cost_usd"]));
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

}  // namespace
}  // namespace quarsmith
