// The export written in pieces on several threads against the same export
// on one: the same bytes, JSON and CSV, for sessions whose entries fill no
// piece, exactly one, and many with a rest; and on the real logs where
// present.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/export_writer.h"
#include "core/read/incremental_reader.h"
#include "core/sessions/sessions.h"
#include "core/settings/settings.h"
#include "doubles/fixed_clock.h"
#include "test_support.h"

namespace quarsmith {
namespace {

using testing::TempDir;
using testing::utc;

const UtcTime kNow = utc("2025-07-01T12:00:00");

std::vector<Session> sessions_of(const std::filesystem::path& logs, const Clock& clock) {
  IncrementalReader reader(logs);
  reader.use_threads(1);
  reader.read(std::nullopt);
  SessionManager manager(STANDARD_SESSION_HOURS, clock);
  return manager.organize_chunks(reader.take_entries());
}

// Sessions of `sizes` entries each, a day apart, with ids, costs and
// models that vary, so that every member and escape of the writers shows.
std::vector<Session> random_sessions(const std::vector<int>& sizes, std::uint64_t seed,
                                     const Clock& clock) {
  const TempDir dir;
  std::mt19937_64 rng(seed);
  std::string lines;
  const char* models[] = {"claude-sonnet-4-20250514", "claude-opus-4-20250514",
                          "claude-3-5-haiku-20241022", "a-model-of-its-own"};
  for (std::size_t day = 0; day < sizes.size(); ++day) {
    for (int i = 0; i < sizes[day]; ++i) {
      const auto seconds = static_cast<int>(rng() % 14400);  // within four hours
      lines += testing::usage_line(
          fmt::format("m{}_{}", day, i),
          fmt::format("2025-06-{:02}T10:{:02}:{:02}.{:03}Z", 1 + day, seconds / 60 % 60,
                      seconds % 60, static_cast<int>(rng() % 1000)),
          static_cast<int>(rng() % 5000), static_cast<int>(rng() % 900), models[rng() % 4]);
    }
  }
  testing::write_file(dir.path() / "p" / "a.jsonl", lines);
  return sessions_of(dir.path(), clock);
}

std::string json_of(const std::vector<Session>& sessions, std::size_t threads) {
  std::ostringstream out;
  write_json(out, sessions,
             ExportContext{.now = kNow, .local_zone = &testing::berlin_zone(), .website = "w"},
             threads);
  return out.str();
}

std::string csv_of(const std::vector<Session>& sessions, std::size_t threads) {
  std::ostringstream out;
  write_csv(out, sessions, threads);
  return out.str();
}

TEST(ParallelExport, PiecesOnThreadsGiveTheTextOfOneThread) {
  const FixedClock clock(kNow);
  // Pieces hold 1,024 entries: sessions below, at and across that.
  const std::vector<std::vector<int>> cases = {
      {1}, {3, 1}, {1024}, {1025, 2}, {5000, 1, 2048, 777}, {2047, 3000, 1023, 4096}};
  std::uint64_t seed = 1;
  for (const std::vector<int>& sizes : cases) {
    SCOPED_TRACE(fmt::format("sizes {}", fmt::join(sizes, ",")));
    const std::vector<Session> sessions = random_sessions(sizes, seed++, clock);
    ASSERT_EQ(sessions.size(), sizes.size());
    const std::string json = json_of(sessions, 1);
    const std::string csv = csv_of(sessions, 1);
    for (const std::size_t threads : {2u, 3u, 8u}) {
      EXPECT_EQ(json_of(sessions, threads), json) << threads;
      EXPECT_EQ(csv_of(sessions, threads), csv) << threads;
    }
    EXPECT_EQ(json_of(sessions, 0), json);
  }
  // No session at all, though the export refuses to write it.
  EXPECT_EQ(json_of({}, 4), json_of({}, 1));
  EXPECT_EQ(csv_of({}, 4), csv_of({}, 1));
}

TEST(ParallelExport, PiecesOnThreadsGiveTheTextOfOneThreadOnTheRealLogs) {
  QUARSMITH_SKIP_WITHOUT_REAL_LOGS();
  const FixedClock clock(kNow);
  const std::vector<Session> sessions = sessions_of(testing::real_logs_dir(), clock);
  EXPECT_EQ(json_of(sessions, 8), json_of(sessions, 1));
  EXPECT_EQ(csv_of(sessions, 8), csv_of(sessions, 1));
}

}  // namespace
}  // namespace quarsmith
