#include "core/store/history_updates.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/sessions/sessions.h"
#include "core/store/parse_cache.h"
#include "core/store/usage_store.h"
#include "doubles/fixed_clock.h"
#include "doubles/map_environment.h"
#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::TempDir;
using quarsmith::testing::usage_line;
using quarsmith::testing::write_file;

void append(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::app) << text;
}

// The records of one file's memory, as a fresh read gives them.
FileMemory memory_of(const fs::path& file) {
  IncrementalReader reader(file.parent_path());
  reader.read(std::nullopt);
  return *reader.memory_of(file);
}

std::vector<std::string> ids(const HistoryUpdate& update) {
  std::vector<std::string> found;
  for (const HistoryRecord& record : update.records) found.push_back(record.request_id->substr(2));
  return found;
}

std::vector<std::string> archived_ids(HistoryArchive& archive) {
  std::vector<std::string> found;
  archive.scan([&](const HistoryRecord& record) { found.push_back(record.request_id->substr(2)); });
  std::sort(found.begin(), found.end());
  return found;
}

// Long enough that the caches, bounded by a tenth of the logs, take them.
std::string line(const std::string& id, int minute) {
  std::string text = usage_line(
      id, "2025-06-15T10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00Z",
      100, 10);
  text.insert(1, "\"text\":\"" + std::string(3000, 'x') + "\",");
  return text;
}

TEST(HistoryRecords, AnEntryAndItsRecordCarryTheSameFigures) {
  UsageEntry entry{Instant{testing::utc("2025-06-15T10:00:00"), std::chrono::minutes(-300)},
                   ModelType::OPUS_4,
                   {1, 2, 3, 4},
                   0.5,
                   std::string("r1"),
                   std::string("m1")};
  const HistoryRecord record =
      history_record(entry, nullptr, record_key("k"), "/l/a.jsonl", "desk");
  EXPECT_EQ(record.log_file, "/l/a.jsonl");
  EXPECT_EQ(record.machine, "desk");
  EXPECT_EQ(record.key, record_key("k"));
  const UsageEntry back = usage_entry(record);
  EXPECT_EQ(back.timestamp.utc, entry.timestamp.utc);
  EXPECT_EQ(back.timestamp.offset, entry.timestamp.offset);
  EXPECT_EQ(back.model, entry.model);
  EXPECT_EQ(back.tokens, entry.tokens);
  EXPECT_EQ(back.cost_usd, entry.cost_usd);
  EXPECT_EQ(back.request_id, entry.request_id);
  EXPECT_EQ(back.message_id, entry.message_id);
}

// What the reports read beside an entry survives the archive.
TEST(HistoryRecords, TheDetailsOfALineComeBack) {
  const UsageEntry entry{Instant::from_utc(testing::utc("2025-06-15T10:00:00")),
                         ModelType::OPUS_4,
                         {10, 20, 30, 400},
                         std::nullopt,
                         std::string("r1"),
                         std::nullopt};
  ResponseDetails details;
  details.response_key = record_key("msg_01|r1");
  details.model_name = SharedText::make("claude-opus-4-5-20251101");
  details.cwd = SharedText::make("/home/ana/shop");
  details.cache_write_1h_tokens = 150;
  details.fast_speed = true;
  details.us_inference = true;
  const HistoryRecord record = history_record(entry, &details, record_key("k"), "/l/a", "desk");
  EXPECT_EQ(record.model, "claude-opus-4-5-20251101");
  EXPECT_EQ(record.cache_write_5m, 250);
  EXPECT_EQ(record.cache_write_1h, 150);
  SharedTexts texts;
  const ResponseDetails back = response_details(record, texts);
  EXPECT_EQ(back.response_key, details.response_key);
  EXPECT_EQ(*back.model_name, *details.model_name);
  EXPECT_EQ(*back.cwd, *details.cwd);
  EXPECT_EQ(back.cache_write_1h_tokens, 150);
  EXPECT_TRUE(back.fast_speed);
  EXPECT_TRUE(back.us_inference);
  // Texts are shared, as the reader shares them.
  EXPECT_EQ(response_details(record, texts).model_name, back.model_name);

  // A line without details: its class's name and no split.
  const HistoryRecord plain = history_record(entry, nullptr, record_key("k"), "/l/a", "desk");
  EXPECT_EQ(plain.model, "claude-opus-4");
  EXPECT_EQ(plain.response_key, std::nullopt);
  EXPECT_EQ(response_details(plain, texts).cwd, nullptr);
}

// What a file offers the archive follows from how far the archive took it.
TEST(HistoryRecords, AFileOffersOnlyWhatTheArchiveLacks) {
  TempDir dir;
  const fs::path file = dir / "a.jsonl";
  // Past the head check's 4096 bytes, so that growing keeps the head.
  std::string text;
  for (int i = 0; i < 20; ++i) text += line("m" + std::to_string(i), i);
  write_file(file, text);
  const FileMemory first = memory_of(file);
  HistoryUpdate update;
  add_new_records(update, file.string(), first, nullptr, "desk");
  EXPECT_EQ(update.records.size(), 20u);
  ASSERT_EQ(update.files.size(), 1u);
  const ArchivedFile known = update.files[0];
  EXPECT_EQ(known.resume_line, 20);

  // Unchanged: nothing.
  update = {};
  add_new_records(update, file.string(), memory_of(file), &known, "desk");
  EXPECT_TRUE(update.records.empty());
  EXPECT_TRUE(update.files.empty());

  // Grown: the new lines only.
  append(file, line("m20", 30) + line("m21", 31));
  update = {};
  add_new_records(update, file.string(), memory_of(file), &known, "desk");
  EXPECT_EQ(ids(update), (std::vector<std::string>{"m20", "m21"}));
  EXPECT_EQ(update.files.at(0).resume_line, 22);

  const ArchivedFile grown = update.files.at(0);
  EXPECT_TRUE(grown.whole);
  EXPECT_TRUE(holds_all_archived(grown, file.string(), memory_of(file)));

  // Written anew: everything again (the archive ignores what it has), and
  // the file no longer holds all the archive kept from it.
  write_file(file, line("x1", 1) + text);
  update = {};
  const FileMemory rewritten = memory_of(file);
  EXPECT_FALSE(holds_all_archived(grown, file.string(), rewritten));
  add_new_records(update, file.string(), rewritten, &grown, "desk");
  EXPECT_EQ(update.records.size(), 21u);
  EXPECT_FALSE(update.files.at(0).whole);
  EXPECT_FALSE(holds_all_archived(update.files.at(0), file.string(), rewritten));
}

class HistoryStoreTest : public ::testing::Test {
 protected:
  HistoryStoreTest() {
    env.set("HOME", (dir / "home").string());
    env.set("XDG_CACHE_HOME", (dir / "cache").string());
    env.set("CLAUDE_DATA_PATH", data.string());
  }
  HistoryPlace place() const { return {dir / "share/quarsmith-monitor", "desk"}; }

  // A run as the reports make it: every log, through the store.
  void report_run(std::optional<HistoryPlace> history) {
    IncrementalReader reader(data);
    UsageStore store(env, {data}, std::move(history));
    store.restore(reader);
    reader.read(std::nullopt);
    store.remember(reader);
    EXPECT_TRUE(store.take_notices().empty());
  }
  // A status run.
  SummarySource status_run() {
    SessionManager manager(5, clock);
    SummarySource source{};
    std::vector<std::string> notices;
    load_usage_summary(env, manager, clock.now(), &source, nullptr, place(), &notices);
    EXPECT_TRUE(notices.empty());
    return source;
  }

  TempDir dir;
  fs::path data = dir / "data";
  MapEnvironment env;
  FixedClock clock{testing::utc("2025-06-15T12:30:00")};
};

TEST_F(HistoryStoreTest, ARunKeepsEveryRecordItReadsOnce) {
  write_file(data / "p/a.jsonl", line("m1", 1) + line("m2", 2));
  // The same record in a second file is one record.
  write_file(data / "q/b.jsonl", line("m2", 2) + line("m3", 3));
  report_run(place());
  report_run(place());
  HistoryArchive archive(place());
  EXPECT_EQ(archived_ids(archive), (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(archive.archived_files().size(), 2u);
}

TEST_F(HistoryStoreTest, HistoryOffKeepsNothing) {
  write_file(data / "p/a.jsonl", line("m1", 1));
  report_run(std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "share"));
}

// The caches may know files the archive has never seen (it was off, or set
// aside): the first run that reads through them fills it in.
TEST_F(HistoryStoreTest, AnArchiveBehindTheCachesCatchesUp) {
  write_file(data / "p/a.jsonl", line("m1", 1) + line("m2", 2));
  report_run(std::nullopt);
  report_run(place());
  HistoryArchive archive(place());
  EXPECT_EQ(archived_ids(archive), (std::vector<std::string>{"m1", "m2"}));
}

// A status line that finds a file grown reads only the new lines, and hands
// exactly those to the archive.
TEST_F(HistoryStoreTest, AStatusRunAddsTheLinesItFilesIn) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += line("m" + std::to_string(i), i);
  write_file(data / "p/a.jsonl", text);
  EXPECT_EQ(status_run(), SummarySource::LOGS);
  EXPECT_EQ(status_run(), SummarySource::CACHE);
  append(data / "p/a.jsonl", line("m20", 40));
  EXPECT_EQ(status_run(), SummarySource::NEW_LINES);
  HistoryArchive archive(place());
  EXPECT_EQ(archive.record_count(), 21);
  EXPECT_EQ(archive.archived_file((data / "p/a.jsonl").string())->resume_line, 21);
  append(data / "p/a.jsonl", line("m21", 41));
  EXPECT_EQ(status_run(), SummarySource::NEW_LINES);
  EXPECT_EQ(archive.record_count(), 22);
}

// A cold status run lets go of the details and ids of the files the archive
// holds as they are, once the cache has them: the archive still gets every
// record of the files it lacks, whole, and the cache holds every file as a
// fresh read gives it.
TEST_F(HistoryStoreTest, AColdStatusRunLosesNothingForTheArchiveOrTheCache) {
  write_file(data / "p/a.jsonl", line("m1", 1) + line("m2", 2));
  write_file(data / "q/b.jsonl", line("m3", 3));
  EXPECT_EQ(status_run(), SummarySource::LOGS);
  append(data / "q/b.jsonl", line("m4", 4));
  write_file(data / "r/c.jsonl", line("m5", 5));
  fs::remove_all(dir / "cache");
  EXPECT_EQ(status_run(), SummarySource::LOGS);

  HistoryArchive archive(place());
  EXPECT_EQ(archived_ids(archive), (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5"}));
  const FileMemory c = memory_of(data / "r/c.jsonl");
  int checked = 0;
  archive.scan([&](const HistoryRecord& record) {
    if (record.request_id != "r-m5") return;
    ++checked;
    const HistoryRecord expected =
        history_record(c.entries.at(0), &c.details.at(0), c.lines.at(0).key,
                       (data / "r/c.jsonl").string(), "desk");
    EXPECT_EQ(record.message_id, expected.message_id);
    EXPECT_EQ(record.model, expected.model);
    EXPECT_EQ(record.response_key, expected.response_key);
  });
  EXPECT_EQ(checked, 1);

  IncrementalReader cached(data);
  ParseCache(env, {data}, OsFamily::LINUX).restore(cached);
  IncrementalReader fresh(data);
  fresh.read(std::nullopt);
  ASSERT_EQ(cached.memories().size(), 3u);
  for (const auto& [path, memory] : fresh.memories()) {
    const FileMemory* restored = cached.memory_of(path);
    ASSERT_NE(restored, nullptr) << path;
    std::string want;
    std::string got;
    parse_cache_part(path, *memory, want);
    parse_cache_part(path, *restored, got);
    EXPECT_EQ(got, want) << path;
  }
}

}  // namespace
}  // namespace quarsmith
