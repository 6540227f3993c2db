#include "core/store/history_archive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/store/history_schema.h"
#include "doubles/map_environment.h"
#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::TempDir;
using quarsmith::testing::utc;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

RecordKey key(int n) {
  return record_key("key " + std::to_string(n));
}

// A record with every field set, told apart by `n`.
HistoryRecord full_record(int n, const std::string& machine = "laptop") {
  HistoryRecord record;
  record.key = key(n);
  record.timestamp = Instant{utc("2025-06-15T10:23:45.123456") + std::chrono::minutes(n),
                             std::chrono::minutes(120)};
  record.model = "claude-opus-4-5-20251101";
  record.tokens = {1000 + n, 20, 300000, 4000};
  record.cache_write_5m = 1500;
  record.cache_write_1h = 2500;
  record.cost_usd = 0.125;
  record.message_id = "msg_" + std::to_string(n);
  record.request_id = "req_" + std::to_string(n);
  record.response_key = record_key("msg_01" + std::to_string(n));
  record.project = "/home/ana/src/shop";
  record.log_file = "/home/ana/.claude/projects/-home-ana-src-shop/s1.jsonl";
  record.machine = machine;
  record.speed = "fast";
  record.inference_geo = "us";
  return record;
}

// A record with every field that may be absent left absent.
HistoryRecord bare_record(int n) {
  HistoryRecord record;
  record.key = key(n);
  record.timestamp = Instant::from_utc(utc("2025-06-16T00:00:00"));
  record.model = "unknown";
  record.log_file = "/logs/a.jsonl";
  record.machine = "laptop";
  return record;
}

std::vector<HistoryRecord> all_records(HistoryArchive& archive) {
  std::vector<HistoryRecord> records;
  EXPECT_TRUE(archive.scan([&](const HistoryRecord& record) { records.push_back(record); }));
  return records;
}

// Overwrites `count` database pages from page `first` (counted from 0).
void overwrite_pages(const fs::path& file, std::streamoff first, std::size_t count) {
  constexpr std::size_t kPage = 4096;
  std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
  bytes.seekp(first * static_cast<std::streamoff>(kPage));
  const std::string garbage(count * kPage, '\x5a');
  bytes.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

std::vector<HistoryRecord> numbered(int from, int count) {
  std::vector<HistoryRecord> records;
  for (int n = from; n < from + count; ++n) records.push_back(full_record(n));
  return records;
}

class HistoryArchiveTest : public ::testing::Test {
 protected:
  HistoryPlace place() const { return {dir / "data/quarsmith-monitor", "laptop"}; }
  fs::path file() const { return dir / "data/quarsmith-monitor" / HISTORY_FILE; }
  std::vector<fs::path> set_aside_files() const {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(dir / "data/quarsmith-monitor")) {
      const std::string name = item.path().filename().string();
      if (name.find(".damaged-") != std::string::npos && !name.ends_with("-wal")) {
        found.push_back(item.path());
      }
    }
    return found;
  }

  TempDir dir;
};

TEST(HistoryPlace, DataFolderByTheEnvironmentAndOffBySetting) {
  const auto dir = [](const MapEnvironment& env) -> std::optional<fs::path> {
    const std::optional<HistoryPlace> place = history_place(env, true, OsFamily::LINUX);
    if (!place) return std::nullopt;
    return place->dir;
  };
  EXPECT_EQ(dir({{"HOME", "/h"}}), fs::path("/h/.local/share/quarsmith-monitor"));
  EXPECT_EQ(dir({{"HOME", "/h"}, {"XDG_DATA_HOME", "/x"}}), fs::path("/x/quarsmith-monitor"));
  // A relative or empty folder would put the archive wherever the program
  // is started.
  EXPECT_EQ(dir({{"HOME", "/h"}, {"XDG_DATA_HOME", "rel"}}),
            fs::path("/h/.local/share/quarsmith-monitor"));
  EXPECT_EQ(dir({{"HOME", "/h"}, {"XDG_DATA_HOME", ""}}),
            fs::path("/h/.local/share/quarsmith-monitor"));
  EXPECT_EQ(dir({}), std::nullopt);
  EXPECT_EQ(history_place(MapEnvironment{{"HOME", "/h"}}, false, OsFamily::LINUX), std::nullopt);

  const MapEnvironment named{{"HOME", "/h"}, {"QUARSMITH_MACHINE", "desk"}};
  EXPECT_EQ(history_place(named, true, OsFamily::LINUX)->machine, "desk");
  EXPECT_FALSE(history_place(MapEnvironment{{"HOME", "/h"}}, true)->machine.empty());
}

TEST_F(HistoryArchiveTest, EveryFieldComesBackAsItWasAdded) {
  {
    HistoryArchive archive(place());
    ASSERT_TRUE(archive.usable());
    EXPECT_EQ(archive.add({full_record(1), bare_record(2), full_record(3, "desk")}), 3);
  }
  HistoryArchive archive(place());
  EXPECT_EQ(all_records(archive),
            (std::vector<HistoryRecord>{full_record(1), bare_record(2), full_record(3, "desk")}));
  EXPECT_EQ(archive.machine(), "laptop");
  EXPECT_TRUE(archive.take_notices().empty());
  // Private, as the caches are.
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(file().parent_path()), 0700u);
}

TEST_F(HistoryArchiveTest, EachRecordIsKeptOnceAndTheFirstStays) {
  HistoryArchive archive(place());
  EXPECT_EQ(archive.add(numbered(0, 10)), 10);
  HistoryRecord changed = full_record(3);
  changed.tokens.output_tokens = 999;
  std::vector<HistoryRecord> again = numbered(5, 10);
  again.push_back(changed);
  EXPECT_EQ(archive.add(again), 5);
  EXPECT_EQ(archive.record_count(), 15);
  for (const HistoryRecord& record : all_records(archive)) {
    EXPECT_NE(record.tokens.output_tokens, 999);
  }
}

TEST_F(HistoryArchiveTest, RemembersHowFarEachFileOfItsMachineWasTaken) {
  HistoryArchive archive(place());
  const ArchivedFile a{"/logs/a.jsonl", 1, 2, 300, key(7), 12};
  const ArchivedFile b{"/logs/b.jsonl", 1, 3, 50, key(8), 1};
  archive.add({full_record(1)}, {a, b});
  ArchivedFile grown = a;
  grown.size = 900;
  grown.resume_line = 30;
  archive.add({}, {grown});
  const auto files = archive.archived_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at("/logs/a.jsonl"), grown);
  EXPECT_EQ(files.at("/logs/b.jsonl"), b);
  EXPECT_EQ(archive.archived_file("/logs/b.jsonl"), b);
  EXPECT_EQ(archive.archived_file("/logs/c.jsonl"), std::nullopt);
}

TEST_F(HistoryArchiveTest, AnOtherArchiveOpensReadOnlyOrIsRefused) {
  {
    HistoryArchive archive(place());
    archive.add({full_record(1)});
  }
  HistoryArchive other = HistoryArchive::open_other(file());
  EXPECT_EQ(other.machine(), "laptop");
  EXPECT_EQ(all_records(other), std::vector<HistoryRecord>{full_record(1)});
  EXPECT_EQ(other.add({full_record(2)}), 0);

  testing::write_file(dir / "notes.txt", "not a database at all, just some words\n");
  EXPECT_THROW(HistoryArchive::open_other(dir / "notes.txt"), std::runtime_error);
  EXPECT_THROW(HistoryArchive::open_other(dir / "missing.sqlite3"), std::runtime_error);
  // Some other program's database.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "other.db").c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_THROW(HistoryArchive::open_other(dir / "other.db"), std::runtime_error);
}

TEST_F(HistoryArchiveTest, ADamagedFileIsSetAsideAndANewOneStarted) {
  // Not a database at all.
  testing::write_file(file(), std::string(8192, 'x'));
  {
    HistoryArchive archive(place());
    ASSERT_TRUE(archive.usable());
    const std::vector<std::string> notices = archive.take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("failed its integrity check; set aside as"), std::string::npos)
        << notices[0];
    EXPECT_EQ(archive.add({full_record(1)}), 1);
  }
  ASSERT_EQ(set_aside_files().size(), 1u);
  EXPECT_EQ(testing::read_file(set_aside_files()[0]), std::string(8192, 'x'));

  // A database whose pages were overwritten in the middle: the check finds
  // it, and the records added after it are in the new file.
  {
    HistoryArchive archive(place());
    archive.add(numbered(10, 3000));
  }
  overwrite_pages(file(), 5, 20);
  HistoryArchive archive(place());
  // Found on opening, or by the check.
  if (archive.take_notices().empty()) {
    EXPECT_FALSE(archive.check_integrity());
  }
  EXPECT_EQ(set_aside_files().size(), 2u);
  EXPECT_TRUE(archive.usable());
  EXPECT_EQ(archive.record_count(), 0);
  EXPECT_EQ(archive.add({full_record(1)}), 1);
  EXPECT_TRUE(archive.check_integrity());
}

// The runs that read the whole archive check it now and then, not every time.
TEST_F(HistoryArchiveTest, TheCheckRunsWhenDue) {
  const UtcTime now = utc("2026-06-01T00:00:00");
  const std::chrono::hours week(24 * 7);
  {
    HistoryArchive archive(place());
    archive.add(numbered(0, 3000));
    EXPECT_TRUE(archive.check_integrity_when_due(now, week));
  }
  overwrite_pages(file(), 60, 20);
  HistoryArchive archive(place());
  if (!archive.take_notices().empty()) GTEST_SKIP() << "the damage was found on opening";
  EXPECT_TRUE(archive.check_integrity_when_due(now + std::chrono::hours(24), week));
  EXPECT_TRUE(set_aside_files().empty());
  EXPECT_FALSE(archive.check_integrity_when_due(now + week, week));
  EXPECT_EQ(set_aside_files().size(), 1u);
  EXPECT_TRUE(archive.usable());
}

TEST_F(HistoryArchiveTest, NeverThroughALinkNorInAFolderOthersMayWrite) {
  fs::create_directories(file().parent_path());
  testing::write_file(dir / "elsewhere.db", "keep me");
  fs::create_symlink(dir / "elsewhere.db", file());
  {
    HistoryArchive archive(place());
    EXPECT_FALSE(archive.usable());
    const std::vector<std::string> notices = archive.take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("not used: it is a symbolic link"), std::string::npos);
  }
  EXPECT_EQ(testing::read_file(dir / "elsewhere.db"), "keep me");
  fs::remove(file());

  fs::permissions(file().parent_path(), fs::perms::all);
  {
    HistoryArchive archive(place());
    EXPECT_FALSE(archive.usable());
    const std::vector<std::string> notices = archive.take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("it is writable by group or others"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(file()));

  // The folder itself a link.
  fs::remove_all(dir / "data");
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "data");
  fs::permissions(dir / "real", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(dir / "real", dir / "data/quarsmith-monitor");
  HistoryArchive archive(place());
  EXPECT_FALSE(archive.usable());
  EXPECT_FALSE(fs::exists(dir / "real" / HISTORY_FILE));
}

TEST_F(HistoryArchiveTest, AnotherUsersFileIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  {
    HistoryArchive archive(place());
    archive.add({full_record(1)});
  }
  ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
  HistoryArchive archive(place());
  EXPECT_FALSE(archive.usable());
  const std::vector<std::string> notices = archive.take_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("it belongs to another user"), std::string::npos);
}

TEST_F(HistoryArchiveTest, AFullDiskIsANoticeAndLosesNothingCommitted) {
  {
    HistoryArchive archive(place());
    archive.add(numbered(0, 10));
  }
  const auto pages = [&] {
    HistoryArchive archive(place());
    return fs::file_size(file()) / 4096 + 2;
  }();
  HistoryLimits tight;
  tight.max_pages = static_cast<std::int64_t>(pages);
  {
    HistoryArchive archive(place(), tight);
    EXPECT_EQ(archive.add(numbered(100, 5000)), 0);
    const std::vector<std::string> notices = archive.take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("not updated: no room left"), std::string::npos) << notices[0];
    EXPECT_TRUE(archive.usable());
  }
  HistoryArchive archive(place());
  EXPECT_EQ(archive.record_count(), 10);
  EXPECT_TRUE(archive.check_integrity());
  EXPECT_TRUE(set_aside_files().empty());
}

TEST_F(HistoryArchiveTest, AFirstVersionArchiveIsBroughtUpToDate) {
  fs::create_directories(file().parent_path());
  fs::permissions(file().parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  {
    // As the first version made it, with one record.
    SqliteDatabase db(
        [&] {
          testing::write_file(file(), "");
          return file();
        }(),
        SqliteDatabase::Mode::READ_WRITE);
    db.exec("PRAGMA application_id = " + std::to_string(HISTORY_APPLICATION_ID));
    db.exec(std::string(HISTORY_SCHEMA_V1));
    db.exec("PRAGMA user_version = 1");
    db.exec(
        "INSERT INTO machines VALUES (1, 'old-laptop');"
        "INSERT INTO meta VALUES ('machine', 'old-laptop');"
        "INSERT INTO models VALUES (1, 'claude-sonnet-4-20250514');"
        "INSERT INTO sources VALUES (1, 1, '/logs/a.jsonl');");
    const RecordKey k = key(1);
    db.prepare(
          "INSERT INTO records(key, time, offset, model, input, output, cache_read, "
          "cache_write, cost, message_id, request_id, project, source) "
          "VALUES (?, 1750000000000000, 0, 1, 10, 20, 30, 40, NULL, 'm1', NULL, NULL, 1)")
        .bind_blob(1, k.data(), k.size())
        .step();
  }
  HistoryArchive archive(place());
  ASSERT_TRUE(archive.usable());
  EXPECT_TRUE(archive.take_notices().empty());
  EXPECT_EQ(archive.machine(), "old-laptop");
  const std::vector<HistoryRecord> records = all_records(archive);
  ASSERT_EQ(records.size(), 1u);
  HistoryRecord expected;
  expected.key = key(1);
  expected.timestamp = Instant::from_utc(UtcTime(Microseconds(1750000000000000)));
  expected.model = "claude-sonnet-4-20250514";
  expected.tokens = {10, 20, 30, 40};
  expected.message_id = "m1";
  expected.log_file = "/logs/a.jsonl";
  expected.machine = "old-laptop";
  EXPECT_EQ(records[0], expected);
  // The new columns and tables are there.
  EXPECT_EQ(archive.add({full_record(2)}, {{"/logs/a.jsonl", 1, 2, 3, key(4), 5}}), 1);
  EXPECT_EQ(all_records(archive).back(), full_record(2));
  SqliteDatabase check(file(), SqliteDatabase::Mode::READ_ONLY);
  EXPECT_EQ(history_schema_version(check), HISTORY_SCHEMA_VERSION);
}

TEST_F(HistoryArchiveTest, ANewerVersionIsLeftAsItIs) {
  {
    HistoryArchive archive(place());
    archive.add({full_record(1)});
  }
  {
    SqliteDatabase db(file(), SqliteDatabase::Mode::READ_WRITE);
    db.exec("PRAGMA user_version = " + std::to_string(HISTORY_SCHEMA_VERSION + 1));
  }
  HistoryArchive archive(place());
  EXPECT_FALSE(archive.usable());
  const std::vector<std::string> notices = archive.take_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("newer version"), std::string::npos);
  EXPECT_TRUE(set_aside_files().empty());
}

// Writers that run at once wait for each other and lose nothing.
TEST_F(HistoryArchiveTest, WritersAtOnceAllGetTheirRecordsIn) {
  std::vector<std::thread> writers;
  writers.reserve(8);
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      HistoryArchive archive(place());
      for (int batch = 0; batch < 5; ++batch) {
        // Half of each batch overlaps the next writer's.
        archive.add(numbered(w * 100 + batch * 20, 40));
      }
      const auto notices = archive.take_notices();
      EXPECT_TRUE(notices.empty()) << notices.front();
    });
  }
  for (std::thread& writer : writers) writer.join();
  HistoryArchive archive(place());
  EXPECT_EQ(archive.record_count(), 7 * 100 + 4 * 20 + 40);
}

// A run killed with SIGKILL in the middle of its writes leaves every batch
// it committed and a file that passes its check.
TEST_F(HistoryArchiveTest, AKilledWriterLeavesWhatItCommitted) {
  { HistoryArchive archive(place()); }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HistoryArchive archive(place());
    for (int batch = 0;; ++batch) archive.add(numbered(batch * 1000, 1000));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::int64_t seen = 0;
  while (seen < 3000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    HistoryArchive reader(place());
    seen = reader.record_count();
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_GE(seen, 3000);
  HistoryArchive archive(place());
  EXPECT_TRUE(archive.check_integrity());
  EXPECT_GE(archive.record_count(), seen);
  EXPECT_EQ(archive.record_count() % 1000, 0);
  EXPECT_TRUE(archive.take_notices().empty());
}

}  // namespace
}  // namespace quarsmith
