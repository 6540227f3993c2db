#include "core/store/history_sums.h"

#include <date/tz.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/store/history_schema.h"
#include "doubles/database_zone.h"
#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::TempDir;
using quarsmith::testing::utc;
using std::chrono::days;
using std::chrono::minutes;

// Records of random responses over three weeks from `start`, some of them
// streamed as several lines, on two machines.
std::vector<HistoryRecord> random_records(UtcTime start, int responses, unsigned seed) {
  std::mt19937 random(seed);
  const auto pick = [&random](unsigned below) { return static_cast<int>(random() % below); };
  std::vector<HistoryRecord> records;
  for (int r = 0; r < responses; ++r) {
    const UtcTime first = start + minutes(pick(60 * 24 * 21));
    const int lines = 1 + pick(3);
    const bool logged = pick(5) == 0;
    for (int i = 0; i < lines; ++i) {
      HistoryRecord record;
      record.key = record_key(fmt::format("{} {} {}", seed, r, i));
      record.timestamp = Instant{first + minutes(pick(10)), minutes(330)};
      record.model = pick(2) == 0 ? "claude-opus-4-5-20251101" : "claude-haiku-4-5";
      record.tokens = {pick(1000), pick(1000), pick(100000), pick(10000)};
      record.cache_write_1h = pick(5000);
      if (logged) record.cost_usd = 0.01 * pick(100);
      record.response_key = record_key(fmt::format("response {} {}", seed, r));
      if (pick(2) == 0) record.project = fmt::format("/home/ana/p{}", pick(3));
      record.log_file = fmt::format("/home/ana/.claude/projects/-p{}/s.jsonl", pick(3));
      record.machine = pick(3) == 0 ? "desk" : "laptop";
      if (pick(9) == 0) record.speed = "fast";
      records.push_back(std::move(record));
    }
  }
  return records;
}

// In one order, whatever order the archive keeps them in.
std::vector<SpanSum> sorted(std::vector<SpanSum> sums) {
  std::sort(sums.begin(), sums.end(), [](const SpanSum& a, const SpanSum& b) {
    return std::tie(a.span.from, a.machine, a.model, a.project, a.fast_speed, a.us_inference) <
           std::tie(b.span.from, b.machine, b.model, b.project, b.fast_speed, b.us_inference);
  });
  return sums;
}

class HistorySumsTest : public ::testing::Test {
 protected:
  HistoryPlace place() const { return {dir / "data/quarsmith-monitor", "laptop"}; }
  fs::path file() const { return dir / "data/quarsmith-monitor" / HISTORY_FILE; }

  std::vector<SpanSum> stored(HistoryArchive& archive, const std::vector<TimeSpan>& spans) {
    std::vector<SpanSum> sums;
    EXPECT_TRUE(archive.span_sums(spans, sums));
    return sorted(sums);
  }

  TempDir dir;
  const DatabaseZone zone{*date::locate_zone("Asia/Kolkata")};
  const UtcTime start = utc("2025-09-01T00:00:00");
};

TEST_F(HistorySumsTest, SumsEqualTheRecordsAndGiveWayToRecordsAddedWithinTheirReach) {
  std::vector<HistoryRecord> records = random_records(start, 400, 1);
  HistoryArchive archive(place());
  ASSERT_EQ(archive.add(records), static_cast<std::int64_t>(records.size()));
  const std::vector<TimeSpan> spans = *local_day_spans(zone, start, start + days(12));
  std::vector<SpanSum> unsummed;
  EXPECT_FALSE(archive.span_sums(spans, unsummed));
  ASSERT_TRUE(archive.sum_spans(spans));
  EXPECT_EQ(stored(archive, spans), sorted(sum_records(records, spans)));

  // Long after the spans, or already kept: the sums stay.
  HistoryRecord later = random_records(start + days(20), 1, 2).front();
  later.timestamp = Instant::from_utc(spans.back().to + RESPONSE_REACH + days(1));
  ASSERT_EQ(archive.add({later, records[5]}), 1);
  EXPECT_EQ(stored(archive, spans), sorted(sum_records(records, spans)));

  // An older machine's records for a summed day, one of them a line of a
  // response already there: the sums from that day on give way, the
  // earlier ones stay, and summing again counts them.
  std::vector<HistoryRecord> imported = random_records(start + days(6), 30, 3);
  for (HistoryRecord& record : imported) {
    record.timestamp = Instant::from_utc(start + days(6) + minutes(record.tokens.input_tokens));
    record.machine = "old-laptop";
  }
  const auto near = std::find_if(records.begin(), records.end(), [&](const HistoryRecord& r) {
    return r.timestamp.utc > start + days(6) - std::chrono::hours(12) &&
           r.timestamp.utc < start + days(6) + std::chrono::hours(12);
  });
  ASSERT_NE(near, records.end());
  imported[0].response_key = near->response_key;
  ASSERT_EQ(archive.add(imported), static_cast<std::int64_t>(imported.size()));
  std::vector<SpanSum> stale;
  EXPECT_FALSE(archive.span_sums(spans, stale));
  const std::vector<TimeSpan> early(spans.begin(), spans.begin() + 2);
  EXPECT_EQ(stored(archive, early), sorted(sum_records(records, early)));
  ASSERT_TRUE(archive.sum_spans(spans));
  records.insert(records.end(), imported.begin(), imported.end());
  records.push_back(later);
  EXPECT_EQ(stored(archive, spans), sorted(sum_records(records, spans)));
}

TEST_F(HistorySumsTest, SumsThatFindNoRoomAreANoticeAndLeaveNothingHalfMade) {
  const std::vector<HistoryRecord> records = random_records(start, 3000, 5);
  {
    HistoryArchive archive(place());
    ASSERT_EQ(archive.add(records), static_cast<std::int64_t>(records.size()));
  }
  const std::vector<TimeSpan> spans = *local_day_spans(zone, start, start + days(20));
  {
    HistoryLimits tight;
    tight.max_pages = static_cast<std::int64_t>(fs::file_size(file()) / 4096 + 1);
    HistoryArchive archive(place(), tight);
    EXPECT_FALSE(archive.sum_spans(spans));
    const std::vector<std::string> notices = archive.take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("no room left"), std::string::npos) << notices[0];
    std::vector<SpanSum> none;
    EXPECT_FALSE(archive.span_sums({spans.front()}, none));
    EXPECT_TRUE(none.empty());
  }
  HistoryArchive archive(place());
  ASSERT_TRUE(archive.sum_spans(spans));
  EXPECT_EQ(stored(archive, spans), sorted(sum_records(records, spans)));
  EXPECT_TRUE(archive.check_integrity());
}

TEST_F(HistorySumsTest, ASecondVersionArchiveGainsSumsAndFindsRecordsByTime) {
  fs::create_directories(file().parent_path());
  fs::permissions(file().parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  const std::vector<HistoryRecord> records = random_records(start, 50, 4);
  {
    testing::write_file(file(), "");
    SqliteDatabase db(file(), SqliteDatabase::Mode::READ_WRITE);
    upgrade_history_schema(db, 0, 2);
    // As the second version left it: records only.
    db.exec("INSERT INTO meta VALUES ('machine', 'laptop')");
  }
  HistoryArchive archive(place());
  ASSERT_TRUE(archive.usable());
  EXPECT_TRUE(archive.take_notices().empty());
  ASSERT_EQ(archive.add(records), static_cast<std::int64_t>(records.size()));
  const std::vector<TimeSpan> spans = *local_day_spans(zone, start, start + days(30));
  ASSERT_TRUE(archive.sum_spans(spans));
  EXPECT_EQ(stored(archive, spans), sorted(sum_records(records, spans)));
  SqliteDatabase check(file(), SqliteDatabase::Mode::READ_ONLY);
  EXPECT_EQ(history_schema_version(check), HISTORY_SCHEMA_VERSION);
  EXPECT_EQ(check.query_int64("SELECT count(*) FROM sqlite_schema WHERE name = 'records_by_time'"),
            1);
}

}  // namespace
}  // namespace quarsmith
