// The export run through the built program: every session of the logs, the
// format by name or setting, standard output, failures and interruptions.
#include "cli/export_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "cli/entry_test_support.h"

namespace quarsmith {
namespace {

using testing::EntryTest;
using testing::kBanner;
using testing::ProcessResult;
using testing::read_file;
using testing::run_program;
using testing::write_file;

// The figures are worked out line by line in tests/fixtures/README.md.
TEST_F(EntryTest, ExportWritesEverySessionOfTheLogFixture) {
  auto vars = env();
  vars["CLAUDE_DATA_PATH"] = testing::fixture_logs_dir().string();
  // The folder "nested" does not exist yet, so the run also covers the export creating the parent
  // directories of its target.
  const auto out = home / "nested/out.json";
  const ProcessResult result = run_program({"--no-logo", "--export", out.string()}, vars);
  const std::string main_file = "5b0e8c1e-2f43-4d6a-9a71-3c4e5f6a7b8c.jsonl";
  std::string warnings;
  for (const int line : {13, 14, 15, 16}) {
    warnings += "⚠️  Error in " + main_file + ":" + std::to_string(line) + "\n";
  }
  // The whole output is compared, not parts of it, which fixes the order too: the reader's
  // progress and warnings stand between the opening line and the totals. They share standard
  // output because the target is a file.
  EXPECT_EQ(result.output,
            "Exporting session data...\n\n🐺 Quarsmith Token Tracker\n📁 Found 2 data files\n\n" +
                warnings + "❌ Failed to read " + main_file +
                ": line 19 is not valid UTF-8\n"
                "\n📊 Processed 2 files, loaded 8 entries (1 duplicates filtered)\n\n"
                "✅ Exported 2 sessions to: " +
                out.string() + "\n   Total tokens: 1,706\n   Total cost: $0.06\n");
  EXPECT_EQ(result.exit_code, 0);
  const std::string json = read_file(out);
  // The two starts lie five hours apart, the fixed window length of exports. "3230.0" shows that a
  // real number without a fraction keeps its ".0" in the JSON.
  for (const char* text : {"\"start_time\": \"2025-06-15T05:00:00+00:00\"",
                           "\"start_time\": \"2025-06-15T10:00:00+00:00\"", "\"weighted\": 734.4",
                           "\"weighted\": 3230.0", "\"total_usd\": 0.04809"}) {
    EXPECT_NE(json.find(text), std::string::npos) << text;
  }
}

// Brackets the run between two clock readings and checks that the written local time, turned back
// to UTC, falls between them. Kathmandu's offset is not a whole number of hours, so a time left in
// UTC or shifted by hours alone would miss the bracket.
TEST_F(EntryTest, ExportedAtIsTheLocalTimeOfTz) {
  auto vars = env();
  vars["CLAUDE_DATA_PATH"] = testing::fixture_logs_dir().string();
  vars["TZ"] = "Asia/Kathmandu";
  const auto out = home / "out.json";
  // Rounded down because the export writes at most microseconds: a finer reading taken within the
  // same microsecond could otherwise be later than the written time and fail the lower bound.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  ASSERT_EQ(run_program({"--no-logo", "--export", out.string()}, vars).exit_code, 0);
  const auto after = std::chrono::system_clock::now();
  const std::string json = read_file(out);
  const std::string key = "\"exported_at\": \"";
  const std::size_t at = json.find(key);
  ASSERT_NE(at, std::string::npos) << json;
  // The key ends with the opening quote of the value, so the text runs from there to the next
  // quote.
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
  // Without line errors nothing stands between the blank line after the file count and the one
  // before the summary, hence three line ends in a row.
  EXPECT_EQ(result.output,
            "Exporting session data...\n\n🐺 Quarsmith Token Tracker\n📁 Found 2 data files\n\n\n"
            "📊 Processed 2 files, loaded 197 entries (0 duplicates filtered)\n\n"
            "✅ Exported 1 sessions to: " +
                out.string() + "\n   Total tokens: 45,408\n   Total cost: $2.52\n");
  EXPECT_EQ(result.exit_code, 0);
  const std::string json = read_file(out);
  EXPECT_NE(json.find("\"start_time\": \"2025-11-29T15:00:00+00:00\""), std::string::npos);
  // The file carries the shortest digits that give back the same double, while the console rounds
  // the same sum to $2.52.
  EXPECT_NE(json.find("\"total_usd\": 2.5208242499999995"), std::string::npos);
  // The first start with --export asks nothing and stores no plan.
  EXPECT_EQ(read_file(settings_file()).find("claude_plan"), std::string::npos);
}

// A name ending in .csv or .json decides the format; any other name leaves
// it to the settings, in any letter case.
TEST_F(EntryTest, ExportFormatComesFromTheNameElseFromTheSettings) {
  // The last two cases set name and setting against each other, once each way, and the name wins.
  // The third has neither a known ending nor a setting and gets JSON, the default.
  const struct {
    const char* setting;
    const char* name;
    bool csv;
  } cases[] = {
      {nullptr, "sessions.csv", true},  {nullptr, "SESSIONS.CSV", true},
      {nullptr, "sessions.txt", false}, {"CSV", "sessions.txt", true},
      {"csv", "sessions.Json", false},  {"json", "sessions.csv", true},
  };
  auto vars = env();
  vars["CLAUDE_DATA_PATH"] = testing::fixture_logs_dir().string();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with format " + (c.setting ? c.setting : "unset"));
    // Each case starts without settings, so a null `setting` really means unset whatever ran
    // before. Removing a file that is not there is no error.
    std::filesystem::remove(settings_file());
    if (c.setting != nullptr) {
      write_file(settings_file(), "[export]\nformat = \"" + std::string(c.setting) + "\"\n");
    }
    const auto out = home / c.name;
    const ProcessResult result = run_program({"--no-logo", "--export", out.string()}, vars);
    EXPECT_EQ(result.exit_code, 0);
    const std::string written = read_file(out);
    // rfind with position 0 matches only at the very start, so this tests a prefix: the first CSV
    // columns or the opening of the JSON document.
    EXPECT_EQ(written.rfind(c.csv ? "session_start,session_end," : "{\n  \"metadata\": {", 0), 0u)
        << written.substr(0, 80);
    // Names repeat between cases: "sessions.txt" is JSON in the third and CSV in the fourth.
    // Removing the file makes sure that each case reads its own export.
    std::filesystem::remove(out);
  }
}

// "-" puts the document alone on standard output; the banner, the progress
// and the totals go to standard error.
TEST_F(EntryTest, ExportToStandardOutput) {
  auto vars = env();
  vars["CLAUDE_DATA_PATH"] = testing::fixture_logs_dir().string();
  // The name "-" has no ending that sets a format, so this run takes the default JSON and the one
  // below takes the csv setting.
  const ProcessResult json = run_program({"--export", "-"}, vars);
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.output.rfind("{\n  \"metadata\": {", 0), 0u) << json.output.substr(0, 200);
  // The document ends at its closing brace without a line end, so a total printed to the wrong
  // stream would show up here.
  EXPECT_TRUE(json.output.ends_with("\n}")) << json.output;
  EXPECT_EQ(json.error.rfind(kBanner + "Exporting session data...\n", 0), 0u) << json.error;
  EXPECT_TRUE(
      json.error.ends_with("✅ Exported 2 sessions to: standard output\n"
                           "   Total tokens: 1,706\n   Total cost: $0.06\n"))
      << json.error;

  write_file(settings_file(), "[export]\nformat = \"csv\"\n");
  const ProcessResult csv = run_program({"--no-logo", "-e", "-"}, vars);
  EXPECT_EQ(csv.exit_code, 0);
  EXPECT_EQ(csv.output.rfind("session_start,session_end,", 0), 0u) << csv.output.substr(0, 200);
  // One line for the header and one for each of the fixture's 8 loaded entries; every row ends in
  // "\r\n", which counts once.
  EXPECT_EQ(std::count(csv.output.begin(), csv.output.end(), '\n'), 9) << csv.output;
  EXPECT_EQ(csv.error.find("session_start"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home / "-"));
}

// Three failures at different stages, run in one home: no sessions at all, a format that is
// refused, and a target that cannot be written. Each must give its message and status 1.
TEST_F(EntryTest, FailedExportsReportAndEndWithStatusOne) {
  const ProcessResult empty = run({"--no-logo", "--export", (home / "a.json").string()});
  EXPECT_TRUE(empty.output.ends_with("\nExport failed: No sessions to export\n")) << empty.output;
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(home / "a.json"));

  // With entries in place the run gets past the check for empty sessions and reaches the one for
  // the format. The ending ".xml" decides nothing, so the setting is used, and --debug adds the
  // traceback.
  write_logs(3);
  write_file(settings_file(), "[export]\nformat = \"xml\"\n");
  const ProcessResult xml =
      run({"--no-logo", "--debug", "--export", (home / "new/b.xml").string()});
  EXPECT_NE(xml.output.find("\nExport failed: Unsupported export format: xml\nTraceback:"),
            std::string::npos)
      << xml.output;
  EXPECT_EQ(xml.exit_code, 1);
  // Parent directories are made before the format is checked, so the folder exists although no
  // file was written.
  EXPECT_TRUE(std::filesystem::is_directory(home / "new"));
  EXPECT_FALSE(std::filesystem::exists(home / "new/b.xml"));

  // The xml setting has to go first: "/dev/full" has no deciding ending either, and the run would
  // fail on the format before it wrote anything. On Linux each write to this device fails for lack
  // of space.
  std::filesystem::remove(settings_file());
  const ProcessResult full = run({"--no-logo", "--export", "/dev/full"});
  EXPECT_TRUE(
      full.output.ends_with("\nExport failed: Cannot write /dev/full: No space left on device\n"))
      << full.output;
  EXPECT_EQ(full.exit_code, 1);
  // The same logs export without trouble to an ordinary file, so the failures above came from the
  // format and the target.
  EXPECT_EQ(run({"--no-logo", "--export", (home / "c.json").string()}).exit_code, 0);
}

// Costs out of any real range are line errors, like token counts out of
// range: two of 1e308 can no longer add up to an inf in the totals.
TEST_F(EntryTest, ExportedCostsStayFiniteNumbers) {
  // `id` serves as the last digit of the minute and within both ids, so it must be a single digit,
  // different for each line: "3" gives 10:03, "r3" and "m3". Equal ids could be filtered as
  // duplicates.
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
    // "out" has no ending, so the setting decides the format. The second round reads unchanged
    // logs and must still report the same line errors.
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

// The messages go to a pipe that nobody reads. Losing them must neither stop the export nor change
// its status, and the file must be complete to its last brace.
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
    // The export's own temporary names only: the run's other dot folders
    // (the history archive's .local) are meant to stay.
    if (item.path().filename().string().starts_with(".out.json."))
      left.push_back(item.path().filename());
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

}  // namespace
}  // namespace quarsmith
