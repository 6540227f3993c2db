// Reports in the billed measure over a hand-worked history that holds what
// real logs hold: responses written as several lines, a resumed file that
// copies them, lines without ids, an error placeholder, cache writes by
// lifetime, a logged cost, an unknown model and the user's own prices.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <map>

#include "cli/report_test_support.h"

namespace quarsmith {
namespace {

using testing::ProcessResult;
using testing::ReportTest;
using testing::request;
using testing::utc;
using testing::write_file;

// A line as the assistant writes it; empty ids and cwd are left out.
std::string log_line(const std::string& id, const std::string& request_id,
                     const std::string& timestamp, const std::string& model,
                     const std::string& usage, const std::string& cwd = "",
                     const std::string& extra = "") {
  std::string text = R"({"type":"assistant","timestamp":")" + timestamp + "\"";
  if (!request_id.empty()) text += R"(,"requestId":")" + request_id + "\"";
  if (!cwd.empty()) text += R"(,"cwd":")" + cwd + "\"";
  text += R"(,"message":{)";
  if (!id.empty()) text += R"("id":")" + id + "\",";
  return text + R"("model":")" + model + R"(","usage":)" + usage + "}" + extra + "}\n";
}

std::string counts(int input, int output) {
  return R"({"input_tokens":)" + std::to_string(input) + R"(,"output_tokens":)" +
         std::to_string(output) + "}";
}

// Berlin days (CET). Prices per million: Opus 4.5 5/25, Sonnet 4.5 3/15,
// Haiku 3.5 0.80/4; cache writes 1.25x (five minutes) and 2x (an hour),
// reads 0.1x the input price. The dashboard's weights: Opus 5, Sonnet and
// unknown 1, Haiku 0.2, per line.
//   A  12-01  opus-4-5 as three lines (output 1, 5, 200), input 1000, cache
//             writes 1000 + 1000 for an hour, reads 10000; its file's copy
//             in the resumed s2 counts nothing.
//             5000 + 5000 + 6250 + 10000 + 5000 = $0.03125; weighted
//             5 * (1001 + 1005 + 1200) = 16,030
//   B  12-01  sonnet-4-5 without request id as two lines (output 50, 100),
//             input 500: $0.003; weighted 550 + 600 = 1,150
//   S  12-01  <synthetic>, all zero: no response
//   C  12-02  haiku-4-5 100/100, logged $0.50; weighted 40
//   D  12-02  gpt-5 (s2) 1000/1000 at Sonnet 4.x prices, unknown: $0.018;
//             weighted 2,000
//   L  12-15  haiku-3-5 without any id, 1000/1000: $0.0048; weighted 400
//             (the dashboard's class reads the 4 in the date)
//   E  01-05  custom-1 1000/500 at the user's 2/4: $0.004; weighted 1,500
// A to D name ~/src/app as their folder; L and E none, so their log folder.
class BilledReportTest : public ReportTest {
 protected:
  BilledReportTest() {
    std::filesystem::remove_all(dir / "data");
    const std::string app = (dir.path() / "src/app").string();
    const std::string opus = "claude-opus-4-5-20251101";
    const std::string cache =
        R"(,"cache_creation_input_tokens":2000,"cache_read_input_tokens":10000,)"
        R"("cache_creation":{"ephemeral_5m_input_tokens":1000,"ephemeral_1h_input_tokens":1000}})";
    const auto a_line = [&](const char* when, int output) {
      std::string usage = counts(1000, output);
      usage.pop_back();
      return log_line("mA", "rA", when, opus, usage + cache, app);
    };
    const std::string a = a_line("2025-12-01T09:00:00Z", 1) + a_line("2025-12-01T09:00:01Z", 5) +
                          a_line("2025-12-01T09:00:02Z", 200);
    write_file(
        dir / "data/-src-app/s1.jsonl",
        a + log_line("mB", "", "2025-12-01T10:00:00Z", "claude-sonnet-4-5", counts(500, 50), app) +
            log_line("mB", "", "2025-12-01T10:00:01Z", "claude-sonnet-4-5", counts(500, 100), app) +
            log_line("mS", "rS", "2025-12-01T11:00:00Z", "<synthetic>", counts(0, 0), app) +
            log_line("mC", "rC", "2025-12-02T09:00:00Z", "claude-haiku-4-5-20251001",
                     counts(100, 100), app, R"(,"costUSD":0.5)"));
    write_file(dir / "data/-src-app/s2.jsonl",
               a + log_line("mD", "rD", "2025-12-02T10:00:00Z", "gpt-5", counts(1000, 1000), app));
    write_file(
        dir / "data/-src-lib/s3.jsonl",
        log_line("", "", "2025-12-15T09:00:00Z", "claude-3-5-haiku-20241022", counts(1000, 1000)) +
            log_line("mE", "rE", "2026-01-05T09:00:00Z", "claude-custom-1", counts(1000, 500)));
    write_file(dir / "xdg/quarsmith-monitor/config.toml",
               "[general]\nclaude_plan = \"max5\"\n\n[prices]\n"
               "claude-custom = { input = 2, output = 4 }\n"
               "bad = { input = \"x\", output = 1 }\n");
    clock.set(utc("2026-02-01T00:00:00"));
  }
};

const std::string kDailyByModel =
    R"(┌─ Usage by day ───────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────┐
│ Day           Input  Output  Cache write  Cache read  Dash. weighted   Cost  Models                                                      │
├──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────┤
│ 2025-12-01    1,500     300        2,000      10,000          17,180  $0.03  opus-4-5, sonnet-4-5                                        │
│   opus-4-5    1,000     200        2,000      10,000          16,030  $0.03                                                              │
│   sonnet-4-5    500     100            0           0           1,150  $0.00                                                              │
│ 2025-12-02    1,100   1,100            0           0           2,040  $0.52  gpt-5, haiku-4-5                                            │
│   gpt-5       1,000   1,000            0           0           2,000  $0.02                                                              │
│   haiku-4-5     100     100            0           0              40  $0.50                                                              │
│ 2025-12-15    1,000   1,000            0           0             400  $0.00  haiku-3-5                                                   │
│   haiku-3-5   1,000   1,000            0           0             400  $0.00                                                              │
│ 2026-01-05    1,000     500            0           0           1,500  $0.00  custom-1                                                    │
│   custom-1    1,000     500            0           0           1,500  $0.00                                                              │
├──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────┤
│ Total         4,600   2,900        2,000      10,000          21,120  $0.56  custom-1, gpt-5, haiku-3-5, haiku-4-5, opus-4-5, sonnet-4-5 │
└──────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────────┘
)";

const std::string kMonthlyByProject =
    R"(┌─ Usage by month ─────────────────────────────────────────────┐
│ Month        Input  Output  Cache w+r  Dash. weighted   Cost │
├──────────────────────────────────────────────────────────────┤
│ 2025-12      3,600   2,400     12,000          19,620  $0.56 │
│   -src-lib   1,000   1,000          0             400  $0.00 │
│   ~/src/app  2,600   1,400     12,000          19,220  $0.55 │
│ 2026-01      1,000     500          0           1,500  $0.00 │
│   -src-lib   1,000     500          0           1,500  $0.00 │
├──────────────────────────────────────────────────────────────┤
│ Total        4,600   2,900     12,000          21,120  $0.56 │
└──────────────────────────────────────────────────────────────┘
)";

const std::string kMonthlyByProjectAndModel =
    R"(┌─ Usage by month ────────────────────────────────────────────────┐
│ Month           Input  Output  Cache w+r  Dash. weighted   Cost │
├─────────────────────────────────────────────────────────────────┤
│ 2025-12         3,600   2,400     12,000          19,620  $0.56 │
│   -src-lib      1,000   1,000          0             400  $0.00 │
│     haiku-3-5   1,000   1,000          0             400  $0.00 │
│   ~/src/app     2,600   1,400     12,000          19,220  $0.55 │
│     gpt-5       1,000   1,000          0           2,000  $0.02 │
│     haiku-4-5     100     100          0              40  $0.50 │
│     opus-4-5    1,000     200     12,000          16,030  $0.03 │
│     sonnet-4-5    500     100          0           1,150  $0.00 │
│ 2026-01         1,000     500          0           1,500  $0.00 │
│   -src-lib      1,000     500          0           1,500  $0.00 │
│     custom-1    1,000     500          0           1,500  $0.00 │
├─────────────────────────────────────────────────────────────────┤
│ Total           4,600   2,900     12,000          21,120  $0.56 │
└─────────────────────────────────────────────────────────────────┘
)";

const std::string kWindows =
    R"(┌─ Five-hour windows · Max5 220,000 ──────────────────────────────────────────────────────────────────────────┐
│ Window start      Weighted  Share   Cost  Models                                                       Note │
├─────────────────────────────────────────────────────────────────────────────────────────────────────────────┤
│ 2025-12-01 07:00    17,180   7.8%  $0.03  opus-4-5, sonnet-4-5                                              │
│ 2025-12-02 07:00     2,040   0.9%  $0.52  gpt-5, haiku-4-5                                                  │
│ 2025-12-15 07:00       400   0.2%  $0.00  haiku-3-5                                                         │
│ 2026-01-05 07:00     1,500   0.7%  $0.00  custom-1                                                          │
├─────────────────────────────────────────────────────────────────────────────────────────────────────────────┤
│ Total               21,120         $0.56  custom-1, gpt-5, haiku-3-5, haiku-4-5, opus-4-5, sonnet-4-5       │
└─────────────────────────────────────────────────────────────────────────────────────────────────────────────┘
)";

const std::string kDailyByModelJson =
    R"({
  "report": "daily",
  "since": null,
  "until": null,
  "rows": [
    {"period": "2025-12-01", "responses": 2, "billed_input": 1500, "billed_output": 300, "billed_cache_write": 2000, "billed_cache_read": 10000, "billed_cost_usd": 0.03425, "dashboard_weighted": 17180, "models": ["opus-4-5", "sonnet-4-5"], "by_model": [{"model": "opus-4-5", "responses": 1, "billed_input": 1000, "billed_output": 200, "billed_cache_write": 2000, "billed_cache_read": 10000, "billed_cost_usd": 0.03125, "dashboard_weighted": 16030}, {"model": "sonnet-4-5", "responses": 1, "billed_input": 500, "billed_output": 100, "billed_cache_write": 0, "billed_cache_read": 0, "billed_cost_usd": 0.003, "dashboard_weighted": 1150}]},
    {"period": "2025-12-02", "responses": 2, "billed_input": 1100, "billed_output": 1100, "billed_cache_write": 0, "billed_cache_read": 0, "billed_cost_usd": 0.518, "dashboard_weighted": 2040, "models": ["gpt-5", "haiku-4-5"], "by_model": [{"model": "gpt-5", "responses": 1, "billed_input": 1000, "billed_output": 1000, "billed_cache_write": 0, "billed_cache_read": 0, "billed_cost_usd": 0.018, "dashboard_weighted": 2000}, {"model": "haiku-4-5", "responses": 1, "billed_input": 100, "billed_output": 100, "billed_cache_write": 0, "billed_cache_read": 0, "billed_cost_usd": 0.5, "dashboard_weighted": 40}]},
    {"period": "2025-12-15", "responses": 1, "billed_input": 1000, "billed_output": 1000, "billed_cache_write": 0, "billed_cache_read": 0, "billed_cost_usd": 0.0048, "dashboard_weighted": 400, "models": ["haiku-3-5"], "by_model": [{"model": "haiku-3-5", "responses": 1, "billed_input": 1000, "billed_output": 1000, "billed_cache_write": 0, "billed_cache_read": 0, "billed_cost_usd": 0.0048, "dashboard_weighted": 400}]},
    {"period": "2026-01-05", "responses": 1, "billed_input": 1000, "billed_output": 500, "billed_cache_write": 0, "billed_cache_read": 0, "billed_cost_usd": 0.004, "dashboard_weighted": 1500, "models": ["custom-1"], "by_model": [{"model": "custom-1", "responses": 1, "billed_input": 1000, "billed_output": 500, "billed_cache_write": 0, "billed_cache_read": 0, "billed_cost_usd": 0.004, "dashboard_weighted": 1500}]}
  ],
  "unpriced_responses": 1,
  "totals": {"responses": 6, "billed_input": 4600, "billed_output": 2900, "billed_cache_write": 2000, "billed_cache_read": 10000, "billed_cost_usd": 0.56105, "dashboard_weighted": 21120, "models": ["custom-1", "gpt-5", "haiku-3-5", "haiku-4-5", "opus-4-5", "sonnet-4-5"]}
}
)";

const std::string kMonthlyByProjectJson =
    R"({
  "report": "monthly",
  "since": null,
  "until": null,
  "rows": [
    {"period": "2025-12", "responses": 5, "billed_input": 3600, "billed_output": 2400, "billed_cache_write": 2000, "billed_cache_read": 10000, "billed_cost_usd": 0.55705, "dashboard_weighted": 19620, "models": ["gpt-5", "haiku-3-5", "haiku-4-5", "opus-4-5", "sonnet-4-5"], "by_project": [{"project": "-src-lib", "responses": 1, "billed_input": 1000, "billed_output": 1000, "billed_cache_write": 0, "billed_cache_read": 0, "billed_cost_usd": 0.0048, "dashboard_weighted": 400, "models": ["haiku-3-5"]}, {"project": "~/src/app", "responses": 4, "billed_input": 2600, "billed_output": 1400, "billed_cache_write": 2000, "billed_cache_read": 10000, "billed_cost_usd": 0.55225, "dashboard_weighted": 19220, "models": ["gpt-5", "haiku-4-5", "opus-4-5", "sonnet-4-5"]}]},
    {"period": "2026-01", "responses": 1, "billed_input": 1000, "billed_output": 500, "billed_cache_write": 0, "billed_cache_read": 0, "billed_cost_usd": 0.004, "dashboard_weighted": 1500, "models": ["custom-1"], "by_project": [{"project": "-src-lib", "responses": 1, "billed_input": 1000, "billed_output": 500, "billed_cache_write": 0, "billed_cache_read": 0, "billed_cost_usd": 0.004, "dashboard_weighted": 1500, "models": ["custom-1"]}]}
  ],
  "unpriced_responses": 1,
  "totals": {"responses": 6, "billed_input": 4600, "billed_output": 2900, "billed_cache_write": 2000, "billed_cache_read": 10000, "billed_cost_usd": 0.56105, "dashboard_weighted": 21120, "models": ["custom-1", "gpt-5", "haiku-3-5", "haiku-4-5", "opus-4-5", "sonnet-4-5"]}
}
)";

const std::string kWindowsJson =
    R"({
  "report": "windows",
  "since": null,
  "until": null,
  "plan": "max5",
  "allowance": 220000,
  "rows": [
    {"period": "2025-12-01 07:00", "start": "2025-12-01T07:00:00+01:00", "responses": 2, "billed_input": 1500, "billed_output": 300, "billed_cache_write": 2000, "billed_cache_read": 10000, "billed_cost_usd": 0.03425, "dashboard_weighted": 17180, "models": ["opus-4-5", "sonnet-4-5"], "share_percent": 7.809090909090909, "over_allowance": false, "running": false},
    {"period": "2025-12-02 07:00", "start": "2025-12-02T07:00:00+01:00", "responses": 2, "billed_input": 1100, "billed_output": 1100, "billed_cache_write": 0, "billed_cache_read": 0, "billed_cost_usd": 0.518, "dashboard_weighted": 2040, "models": ["gpt-5", "haiku-4-5"], "share_percent": 0.9272727272727272, "over_allowance": false, "running": false},
    {"period": "2025-12-15 07:00", "start": "2025-12-15T07:00:00+01:00", "responses": 1, "billed_input": 1000, "billed_output": 1000, "billed_cache_write": 0, "billed_cache_read": 0, "billed_cost_usd": 0.0048, "dashboard_weighted": 400, "models": ["haiku-3-5"], "share_percent": 0.18181818181818182, "over_allowance": false, "running": false},
    {"period": "2026-01-05 07:00", "start": "2026-01-05T07:00:00+01:00", "responses": 1, "billed_input": 1000, "billed_output": 500, "billed_cache_write": 0, "billed_cache_read": 0, "billed_cost_usd": 0.004, "dashboard_weighted": 1500, "models": ["custom-1"], "share_percent": 0.6818181818181818, "over_allowance": false, "running": false}
  ],
  "unpriced_responses": 1,
  "totals": {"responses": 6, "billed_input": 4600, "billed_output": 2900, "billed_cache_write": 2000, "billed_cache_read": 10000, "billed_cost_usd": 0.56105, "dashboard_weighted": 21120, "models": ["custom-1", "gpt-5", "haiku-3-5", "haiku-4-5", "opus-4-5", "sonnet-4-5"]}
}
)";

TEST_F(BilledReportTest, TablesCountEachResponseOnceAtListPrices) {
  EXPECT_EQ(report(request(ReportPeriod::DAILY, true), 160), kDailyByModel);
  ReportRequest monthly = request(ReportPeriod::MONTHLY);
  monthly.by_project = true;
  EXPECT_EQ(report(monthly), kMonthlyByProject);
  EXPECT_EQ(report(request(ReportPeriod::WINDOWS)), kWindows);
  ReportRequest both = request(ReportPeriod::MONTHLY, true);
  both.by_project = true;
  EXPECT_EQ(report(both, 80), kMonthlyByProjectAndModel);
}

TEST_F(BilledReportTest, JsonNamesTheMeasures) {
  ReportRequest daily = request(ReportPeriod::DAILY, true);
  daily.json = true;
  EXPECT_EQ(report(daily), kDailyByModelJson);
  ReportRequest monthly = request(ReportPeriod::MONTHLY);
  monthly.by_project = true;
  monthly.json = true;
  EXPECT_EQ(report(monthly), kMonthlyByProjectJson);
  ReportRequest windows = request(ReportPeriod::WINDOWS);
  windows.json = true;
  EXPECT_EQ(report(windows), kWindowsJson);
}

// The program says once what it could not price and which [prices] entry it
// left out; the figures are those of the run in-process.
TEST_F(BilledReportTest, ProgramWarnsAboutPricesOnce) {
  const ProcessResult result = run({"daily", "--by-model"}, {{"COLUMNS", "160"}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, kDailyByModel);
  EXPECT_EQ(result.error,
            "⚠️  Error loading config: prices entry \"bad\" input is not a number from 0 to "
            "1000000; the entry is left out\n"
            "1 response had no known price and is priced as Sonnet 4.x\n");
  const ProcessResult both = run({"monthly", "--by-project", "--by-model"}, {{"COLUMNS", "80"}});
  EXPECT_EQ(both.output, kMonthlyByProjectAndModel);
}

// The assistant's own logs: 197 usage lines, 109 responses. Read twice, the
// second time from the parse cache the first left.
TEST(BilledReportOfRealLogs, CountsEachResponseOnce) {
  QUARSMITH_SKIP_WITHOUT_REAL_LOGS();
  const testing::TempDir dir;
  const std::map<std::string, std::string> env = {
      {"HOME", dir.path().string()},
      {"XDG_CONFIG_HOME", (dir / "xdg").string()},
      {"XDG_CACHE_HOME", (dir / "cache").string()},
      {"CLAUDE_DATA_PATH", testing::real_logs_dir().string()},
      {"TZ", "Europe/Berlin"}};
  std::string first;
  for (const char* run : {"cold", "warm"}) {
    const ProcessResult result = testing::run_program({"--report", "daily", "--json"}, env);
    ASSERT_EQ(result.exit_code, 0) << result.error;
    simdjson::dom::parser parser;
    const simdjson::dom::element totals = parser.parse(result.output)["totals"];
    EXPECT_EQ(std::int64_t(totals["responses"]), 109) << run;
    EXPECT_EQ(std::int64_t(totals["billed_input"]), 3119) << run;
    EXPECT_EQ(std::int64_t(totals["billed_output"]), 32270) << run;
    if (first.empty()) first = result.output;
    EXPECT_EQ(result.output, first) << run;
  }
}

}  // namespace
}  // namespace quarsmith
