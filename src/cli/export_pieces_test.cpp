// The export's document is the same whether the sessions are organized from
// copies of the reader's entries or from the entries taken out of it file by
// file, as the export run does.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/export_writer.h"
#include "core/read/incremental_reader.h"
#include "core/sessions/sessions.h"
#include "doubles/fixed_clock.h"
#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::utc;
using testing::write_file;

// Both documents of the sessions of `dir`'s logs, as the two ways give them.
void expect_same_documents(const fs::path& dir) {
  const FixedClock clock(utc("2026-01-01T00:00:00"));
  IncrementalReader copied(dir);
  copied.read(std::nullopt);
  SessionManager from_copies(5, clock);
  const std::vector<Session>& expected = from_copies.organize_sessions(copied.entries());
  ASSERT_FALSE(expected.empty());

  IncrementalReader taken(dir);
  taken.read(std::nullopt);
  taken.forget_keys();
  SessionManager from_pieces(5, clock);
  const std::vector<Session>& sessions = from_pieces.organize_chunks(taken.take_entries());
  for (const char* format : {"json", "csv"}) {
    std::ostringstream want;
    std::ostringstream got;
    export_sessions_to(want, expected, format, clock, &testing::berlin_zone());
    export_sessions_to(got, sessions, format, clock, &testing::berlin_zone());
    EXPECT_EQ(got.str(), want.str()) << format;
  }
}

TEST(ExportPieces, TheFixtureLogsGiveTheSameDocument) {
  expect_same_documents(testing::fixture_logs_dir());
}

TEST(ExportPieces, TheRealLogsGiveTheSameDocument) {
  QUARSMITH_SKIP_WITHOUT_REAL_LOGS();
  expect_same_documents(testing::real_logs_dir());
}

// Repeats across files and within one, ids present, empty and absent, and
// costs logged as zero or not at all, in files of many windows each.
TEST(ExportPieces, RepeatsIdsAndCostsGiveTheSameDocument) {
  TempDir dir;
  for (int file = 0; file < 6; ++file) {
    std::string lines;
    for (int i = 0; i < 300; ++i) {
      const int record = (file * 250 + i * 7) % 1200;
      const std::string request = record % 5 == 0
                                      ? ""
                                      : fmt::format(R"("requestId":"req_{}",)",
                                                    record % 4 == 0 ? "" : std::to_string(record));
      const std::string cost =
          record % 3 == 0 ? "" : fmt::format(R"("costUSD":{},)", record % 2 == 0 ? "0" : "0.0125");
      lines += fmt::format(
          R"({{{}{}"timestamp":"2025-06-{:02}T{:02}:{:02}:00.{:03}Z","message":{{"id":"msg_{}","model":"claude-{}-4","usage":{{"input_tokens":{},"output_tokens":{}}}}}}})"
          "\n",
          request, cost, 1 + record % 20, record % 24, record % 60, record % 1000, record,
          record % 2 == 0 ? "opus" : "sonnet", 100 + record, 10 + record % 50);
    }
    write_file(dir / fmt::format("p{}/s{}.jsonl", file % 2, file), lines);
  }
  expect_same_documents(dir.path());
}

}  // namespace
}  // namespace quarsmith
