#include "cli/export_writer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "doubles/fixed_clock.h"
#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using testing::read_file;
using testing::TempDir;
using testing::utc;
using testing::write_file;

// Built from the source directory, so the golden files are found whatever directory the test runs
// in.
const fs::path kTestData = fs::path(QUARSMITH_SOURCE_DIR) / "src/cli/testdata";

const LocalZone* berlin() {
  return &testing::berlin_zone();
}

// 18:04:33.120458 on the Berlin wall clock.
const UtcTime kExportTime = utc("2025-06-15T16:04:33.120458");

UsageEntry entry(Instant when, ModelType model, TokenCount tokens,
                 std::optional<double> cost = std::nullopt,
                 const std::optional<std::string>& request_id = std::nullopt,
                 const std::optional<std::string>& message_id = std::nullopt) {
  return UsageEntry{when, model, tokens, cost, request_id, message_id};
}

Session session_at(std::string_view start) {
  const Instant begin = Instant::from_utc(utc(start));
  return Session(begin, begin);
}

// Two sessions: a morning one that was still open when filled but has ended
// by the time of the export, with a logged zero cost, a logged cost, ids and a
// tiny Haiku entry; and an afternoon one, still running, that holds only cache
// tokens.
std::vector<Session> small_fixture() {
  Session morning = session_at("2025-06-15T10:00:00");
  // The fill time lies before kExportTime, so what the session learnt while being filled is out of
  // date at the export. `is_active` has to be judged by the moment of writing.
  const UtcTime filled = utc("2025-06-15T11:30:00");
  // This timestamp carries an offset of two hours, while the other entries are built from plain
  // UTC, so the golden files cover both kinds.
  morning.add_entry(entry(Instant{utc("2025-06-15T10:30:00"), hours(2)}, ModelType::SONNET_4,
                          {1000, 500, 0, 0}, 0.0),
                    filled);
  // The fraction of a second and the non-ASCII letters in the message id put both through the
  // whole writer.
  morning.add_entry(entry(Instant::from_utc(utc("2025-06-15T10:31:12.345")), ModelType::OPUS_4,
                          {1000, 200, 5000, 300}, 0.0425, "req_011CQ", "msg_01Ünï"),
                    filled);
  // The request id is present but empty, unlike the first entry's, which is absent.
  morning.add_entry(entry(Instant::from_utc(utc("2025-06-15T11:00:00")), ModelType::HAIKU_3,
                          {2, 1, 0, 0}, std::nullopt, "", "msg_02"),
                    filled);

  Session afternoon = session_at("2025-06-15T15:00:00");
  afternoon.add_entry(
      entry(Instant::from_utc(utc("2025-06-15T15:30:00")), ModelType::SONNET_4, {0, 0, 1200, 0}),
      kExportTime);
  return {morning, afternoon};
}

// The website is set here instead of being left to its default, which is a build setting and would
// tie the golden file to the build.
ExportContext fixed_context(UtcTime now = kExportTime) {
  return ExportContext{.now = now, .local_zone = berlin(), .website = "https://quarsmith.dev"};
}

std::string json_text(const std::vector<Session>& sessions, UtcTime now = kExportTime) {
  std::ostringstream out;
  write_json(out, sessions, fixed_context(now));
  return out.str();
}

std::string csv_text(const std::vector<Session>& sessions) {
  std::ostringstream out;
  write_csv(out, sessions);
  return out.str();
}

TEST(Export, JsonMatchesGoldenFile) {
  EXPECT_EQ(json_text(small_fixture()), read_file(kTestData / "export_small.json"));
}

TEST(Export, CsvMatchesGoldenFile) {
  EXPECT_EQ(csv_text(small_fixture()), read_file(kTestData / "export_small.csv"));
}

// A single-entry session with the given model, tokens and logged cost.
std::vector<Session> one_entry(ModelType model, TokenCount tokens, std::optional<double> cost,
                               const std::optional<std::string>& request_id = std::nullopt) {
  Session session = session_at("2025-06-15T10:00:00");
  session.add_entry(
      entry(Instant::from_utc(utc("2025-06-15T10:15:00")), model, tokens, cost, request_id),
      kExportTime);
  return {session};
}

// The logged cost is the only entry's, so the same number must appear as entry cost and as session
// total. The weighted count stays at 6000.0 for 1000 + 200 Opus tokens, five times the plain 1200.
// Whole values keep their ".0", and very small or large ones take an exponent.
TEST(Export, WritesNumbersInTheirShortestRoundTripFormInBothFiles) {
  const struct {
    double logged_cost;
    const char* text;
  } cases[] = {{3e-06, "3e-06"}, {1.5e16, "1.5e+16"}, {0.00078, "0.00078"}, {5.0, "5.0"}};
  for (const auto& c : cases) {
    const auto sessions = one_entry(ModelType::OPUS_4, {1000, 200, 0, 0}, c.logged_cost);
    const std::string json = json_text(sessions);
    const std::string csv = csv_text(sessions);
    EXPECT_NE(json.find(fmt::format("\"cost_usd\": {},", c.text)), std::string::npos) << json;
    EXPECT_NE(json.find(fmt::format("\"total_usd\": {},", c.text)), std::string::npos) << json;
    EXPECT_NE(json.find("\"weighted_tokens\": 6000.0\n"), std::string::npos) << json;
    // The line end in the pattern ties the match to the last two columns, the entry's cost and
    // weighted tokens; the next pattern finds the session's total further left in the same row.
    EXPECT_NE(csv.find(fmt::format(",{},6000.0\r\n", c.text)), std::string::npos) << csv;
    EXPECT_NE(csv.find(fmt::format(",5.0,1200,{},", c.text)), std::string::npos) << csv;
  }
}

// A logged zero counts for the entry as for its session's total, so the
// entries of a session add up to it.
TEST(Export, EntryCostKeepsALoggedZeroAsSessionTotalsDo) {
  const auto sessions = one_entry(ModelType::SONNET_4, {1000, 500, 0, 0}, 0.0);
  const std::string json = json_text(sessions);
  EXPECT_EQ(json.find("\"cost_usd\": 0.010499999999999999,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"cost_usd\": 0.0,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"total_usd\": 0.0,\n"), std::string::npos) << json;
  EXPECT_NE(json.find("\"per_1k_tokens\": 0.0\n"), std::string::npos) << json;
  EXPECT_NE(
      csv_text(sessions).find(",1500,0.0,2025-06-15T10:15:00+00:00,claude-sonnet-4,1000,500,0,"
                              "0,0.0,1500.0\r\n"),
      std::string::npos);

  const UsageEntry sonnet = entry({}, ModelType::SONNET_4, {1000, 500, 0, 0});
  const struct {
    std::optional<double> logged;
    double shown;
  } cases[] = {{std::nullopt, 0.010499999999999999}, {0.0, 0.0}, {0.02, 0.02}};
  for (const auto& c : cases) {
    UsageEntry e = sonnet;
    e.cost_usd = c.logged;
    EXPECT_EQ(entry_export_cost(e), c.shown);
  }
}

// The text with a NUL is given its length, since a plain literal would end at that byte. In the
// long cases the character to escape sits just behind the first eight bytes or is the last of the
// second eight, where a word-wise scan could miss it. The bytes 0x7f, 0x80 and 0xff must pass
// unchanged, so a scan must not take high bytes for control characters.
TEST(Export, QuotesJsonTexts) {
  const struct {
    std::string_view text;
    std::string_view quoted;
  } cases[] = {
      {"plain/id", R"("plain/id")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\logs", R"("C:\\logs")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"Grüße €😀", R"("Grüße €😀")"},
      {"", R"("")"},
      // Texts of eight characters and more are scanned a word at a time.
      {"01234567\"", R"("01234567\"")"},
      {"0123456789abcde\\f", R"("0123456789abcde\\f")"},
      {"req_0123\x1f"
       "abcdefgh\n",
       R"("req_0123\u001fabcdefgh\n")"},
      {"\x7f\x80 ~req_0123456789\xff", "\"\x7f\x80 ~req_0123456789\xff\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_quote(c.text), c.quoted) << c.text;

  // The same escaping is checked once through write_json, which need not share its path with
  // json_quote.
  const auto sessions =
      one_entry(ModelType::SONNET_4, {1, 1, 0, 0}, std::nullopt, "req \"1\"\n\\ü");
  EXPECT_NE(json_text(sessions).find(R"("request_id": "req \"1\"\n\\ü")"), std::string::npos);
}

// Ids longer than the writer's block: one dense with escapes of every length,
// so that block edges fall inside plain runs and between escapes alike, and
// one with a plain run longer than a whole block.
TEST(Export, LongTextsWithEscapesCrossTheWritersBlocksIntact) {
  std::string request_id;
  // Plain runs of 0 to 28 characters alternate with one character of the ten in kMix. As 29 and 10
  // have no common factor, every run length meets every one of these characters, once in each 290
  // rounds.
  for (int i = 0; request_id.size() < 3'000'000; ++i) {
    request_id += std::string(static_cast<std::size_t>(i % 29), 'r');
    // Characters escaped in two and in six characters, and their unescaped neighbours.
    constexpr std::string_view kMix = "\"\n\x01\\\x1f \x7f\x80\xc3\xbc";
    request_id += kMix[static_cast<std::size_t>(i) % kMix.size()];
  }
  // A tab, then a plain run of 1.5 million characters, then the tail of the other id from an odd
  // offset, so that its escapes fall on other positions within the blocks than before.
  const std::string message_id = "\t" + std::string(1'500'000, 'm') + request_id.substr(1234567);
  Session session = session_at("2025-06-15T10:00:00");
  session.add_entry(entry(Instant::from_utc(utc("2025-06-15T10:15:00")), ModelType::SONNET_4,
                          {1, 1, 0, 0}, std::nullopt, request_id, message_id),
                    kExportTime);
  const std::string json = json_text({session});
  // The expected text comes from json_quote, whose results are checked against literals above.
  // What is tested here is that writing in blocks loses, repeats or splits nothing.
  EXPECT_NE(json.find("\"request_id\": " + json_quote(request_id) + ",\n"), std::string::npos);
  EXPECT_NE(json.find("\"message_id\": " + json_quote(message_id) + "\n        }\n"),
            std::string::npos);
}

TEST(Export, QuotesCsvFieldsOnlyWhereNeeded) {
  const struct {
    std::string_view text;
    std::string_view field;
  } cases[] = {
      {"claude-opus-4", "claude-opus-4"},
      {"a b;c", "a b;c"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", R"("say ""hi""")"},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_field(c.text), c.field) << c.text;
}

TEST(Export, ExportedAtIsLocalTimeWithTheFractionOnlyWhenThereIsOne) {
  const auto sessions = one_entry(ModelType::SONNET_4, {1, 1, 0, 0}, std::nullopt);
  // Winter time in Berlin is one hour ahead of UTC, summer time two.
  EXPECT_NE(json_text(sessions, utc("2025-01-15T12:00:00"))
                .find(R"("exported_at": "2025-01-15T13:00:00",)"),
            std::string::npos);
  // Two hours are added to 22:30, which moves the date into the next day and month. The half
  // second is written with six digits.
  EXPECT_NE(json_text(sessions, utc("2025-06-30T22:30:00.5"))
                .find(R"("exported_at": "2025-07-01T00:30:00.500000",)"),
            std::string::npos);
}

// A session without entries is still listed in the JSON, but gives no CSV row, because rows stand
// for entries.
TEST(Export, SessionWithoutEntriesWritesEmptyContainers) {
  const std::vector<Session> sessions = {session_at("2025-06-15T10:00:00")};
  const std::string json = json_text(sessions);
  EXPECT_NE(json.find("\"models\": {},\n      \"entries\": []\n    }\n  ]\n}"), std::string::npos)
      << json;
  // The header is cut from the golden file up to and including its first CR LF, so the column
  // names are kept in one place.
  const std::string golden = read_file(kTestData / "export_small.csv");
  EXPECT_EQ(csv_text(sessions), golden.substr(0, golden.find("\r\n") + 2));  // the header alone
}

// Names in a directory, to show that no temporary file was left behind.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  // Only direct children are listed, so a nested tree counts as one name. The order of a directory
  // iterator is unspecified, hence the sort before any comparison.
  for (const auto& item : fs::directory_iterator(dir)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Returns the message so that tests can compare it exactly. File-system errors of the standard
// library derive from std::runtime_error and are caught too; any other exception passes through
// and fails the test.
std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no failure";
}

TEST(ExportSessions, WritesTheFormatTheSettingNamesWhateverTheFileName) {
  const TempDir dir;
  const FixedClock clock(kExportTime);
  const auto sessions = small_fixture();
  // The directories do not exist yet, and the extension contradicts the format on purpose:
  // export_sessions obeys `format` and never looks at the name.
  const fs::path csv_named = dir / "nested/deeper/export.csv";
  EXPECT_EQ(export_sessions(sessions, "json", csv_named, clock, berlin()), csv_named);
  EXPECT_EQ(read_file(csv_named), json_text(sessions));

  const fs::path json_named = dir / "export.json";
  EXPECT_EQ(export_sessions(sessions, "CSV", json_named, clock, berlin()), json_named);
  EXPECT_EQ(read_file(json_named), read_file(kTestData / "export_small.csv"));
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"export.json", "nested"}));
}

// The name ".csv" counts as CSV although std::filesystem reports no extension for it, so
// path::extension() alone would not do. Only the last path component matters: "dir.json/out" names
// no format.
TEST(ExportFormat, ANameEndingInCsvOrJsonChoosesTheFormat) {
  const struct {
    fs::path target;
    std::optional<std::string_view> format;
  } cases[] = {
      {"sessions.csv", "csv"},
      {"out/Sessions.CSV", "csv"},
      {"a.json", "json"},
      {"/tmp/x.JsOn", "json"},
      {".csv", "csv"},
      {"sessions.csv.bak", std::nullopt},
      {"sessions", std::nullopt},
      {"csv", std::nullopt},
      {"dir.json/out", std::nullopt},
      {"-", std::nullopt},
      {"out.xml", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(export_format_from_name(c.target), c.format) << c.target;
  }
}

TEST(ExportSessions, ToAStreamTheSameDocumentAsToAFile) {
  const FixedClock clock(kExportTime);
  const auto sessions = small_fixture();
  std::ostringstream json;
  export_sessions_to(json, sessions, "JSON", clock, berlin());
  EXPECT_EQ(json.str(), json_text(sessions));
  std::ostringstream csv;
  export_sessions_to(csv, sessions, "csv", clock, berlin());
  EXPECT_EQ(csv.str(), read_file(kTestData / "export_small.csv"));

  // One stream serves both refusals and must stay empty, which shows that the checks come before
  // the first byte is written.
  std::ostringstream untouched;
  EXPECT_EQ(failure_of([&] { export_sessions_to(untouched, {}, "json", clock, berlin()); }),
            "No sessions to export");
  EXPECT_EQ(failure_of([&] { export_sessions_to(untouched, sessions, "xml", clock, berlin()); }),
            "Unsupported export format: xml");
  EXPECT_EQ(untouched.str(), "");
  std::ostringstream broken;
  // A stream that is already bad swallows output without throwing, so the failure has to be
  // noticed from its state.
  broken.setstate(std::ios::badbit);
  EXPECT_EQ(failure_of([&] { export_sessions_to(broken, sessions, "csv", clock, berlin()); }),
            "Cannot write to standard output");
}

// The missing parent directory is the witness: the check for an empty list must come before the
// directories are created, while the format check in the next test comes after.
TEST(ExportSessions, RefusesAnEmptyListBeforeTouchingTheDisk) {
  const TempDir dir;
  const fs::path path = dir / "missing/export.json";
  EXPECT_EQ(
      failure_of([&] { export_sessions({}, "json", path, FixedClock(kExportTime), berlin()); }),
      "No sessions to export");
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(ExportSessions, RefusesAnUnknownFormatAfterCreatingTheDirectories) {
  const TempDir dir;
  const fs::path path = dir / "new/export.xml";
  // The message repeats the format in the caller's spelling, "Xml", not in lower case.
  EXPECT_EQ(failure_of([&] {
              export_sessions(small_fixture(), "Xml", path, FixedClock(kExportTime), berlin());
            }),
            "Unsupported export format: Xml");
  EXPECT_TRUE(fs::is_directory(dir / "new"));
  EXPECT_FALSE(fs::exists(path));

  // With a file now at the path, the same refusal must leave its content alone.
  write_file(path, "earlier");
  EXPECT_THROW(export_sessions(small_fixture(), "xml", path, FixedClock(kExportTime), berlin()),
               std::runtime_error);
  EXPECT_EQ(read_file(path), "earlier");
}

TEST(ExportSessions, ReplacesAnExistingFileCompletely) {
  const TempDir dir;
  const fs::path path = dir / "export.csv";
  // The earlier content is far longer than the export, so writing over it without cutting it off
  // would leave a tail of x's.
  write_file(path, std::string(100000, 'x'));
  export_sessions(small_fixture(), "csv", path, FixedClock(kExportTime), berlin());
  EXPECT_EQ(read_file(path), read_file(kTestData / "export_small.csv"));
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"export.csv"});
}

TEST(ExportSessions, FailsCleanlyOnADirectoryAtThePath) {
  const TempDir dir;
  const fs::path path = dir / "taken";
  // Writing this file also makes `path` a directory, and one that is not empty.
  write_file(path / "inside.txt", "keep");
  for (const char* format : {"json", "csv"}) {
    EXPECT_EQ(failure_of([&] {
                export_sessions(small_fixture(), format, path, FixedClock(kExportTime), berlin());
              }),
              "Cannot write " + path.string() + ": Is a directory");
  }
  EXPECT_EQ(listing(path), std::vector<std::string>{"inside.txt"});
  EXPECT_EQ(read_file(path / "inside.txt"), "keep");
  // The parent is listed as well, since a temporary file left beside the target would show up
  // there.
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"taken"});
}

TEST(ExportSessions, ReportsAParentThatIsAFile) {
  const TempDir dir;
  write_file(dir / "plain", "x");
  const fs::path path = dir / "plain/export.json";
  // The message names the parent that could not be created, not the export file.
  EXPECT_EQ(failure_of([&] {
              export_sessions(small_fixture(), "json", path, FixedClock(kExportTime), berlin());
            }),
            "Cannot create directory " + (dir / "plain").string() + ": Not a directory");
}

// Runs in a child process: a file-size limit makes the write fail half-way, as
// a full disk would. The failure message goes to standard error.
[[noreturn]] void export_with_size_limit(const fs::path& path) {
  // The limit of 1024 bytes is smaller than the JSON of the fixture. It holds for the whole
  // process, and an ordinary process cannot raise the hard limit again, which is why this needs a
  // child.
  const rlimit limit{1024, 1024};
  setrlimit(RLIMIT_FSIZE, &limit);
  // By default this signal ends the process. Once it is ignored, the write returns an error
  // instead, and the exporter gets to report "File too large".
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string message = failure_of(
      [&] { export_sessions(small_fixture(), "json", path, FixedClock(kExportTime), berlin()); });
  std::fputs(message.c_str(), stderr);
  // Ends the child at once, without running exit handlers or static destructors inherited from the
  // test program. The message is not lost, as standard error is unbuffered.
  std::_Exit(0);
}

TEST(ExportSessionsDeathTest, AFailedWriteLeavesTheEarlierFileIntact) {
  const TempDir dir;
  const fs::path path = dir / "export.json";
  write_file(path, "earlier export");
  // Exit code 0 shows that the child lived through the failed write and was not ended by the
  // signal. Its work on the disk is visible here, so the checks below look at what the failure
  // left behind.
  EXPECT_EXIT(export_with_size_limit(path), ::testing::ExitedWithCode(0),
              "Cannot write .*export.json: File too large");
  EXPECT_EQ(read_file(path), "earlier export");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"export.json"});
}

}  // namespace
}  // namespace quarsmith
