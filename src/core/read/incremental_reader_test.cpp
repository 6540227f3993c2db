#include "core/read/incremental_reader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "doubles/map_environment.h"
#include "recorded_progress.h"
#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::TempDir;
using quarsmith::testing::utc;
using quarsmith::testing::write_file;

// One usage line; with four-digit `input` counts every line of one `id` has
// the same size, so a line can be changed in place.
std::string usage_line(int id, int input) {
  return fmt::format(
             R"({{"requestId":"req_{0:04}","timestamp":"2025-06-15T10:00:{1:02}Z","message":{{"id":"msg_{0:04}","model":"claude-sonnet-4","usage":{{"input_tokens":{2},"output_tokens":10}}}}}})",
             id, id % 60, input) +
         "\n";
}

void set_mtime(const fs::path& path, const char* when) {
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(utc(when)));
}

std::vector<std::int64_t> inputs(const std::vector<UsageEntry>& entries) {
  std::vector<std::int64_t> values;
  values.reserve(entries.size());
  for (const UsageEntry& entry : entries) values.push_back(entry.tokens.input_tokens);
  return values;
}

// The entries a brand-new reader finds now.
std::vector<std::int64_t> fresh_inputs(const fs::path& dir) {
  IncrementalReader fresh(dir);
  fresh.read(std::nullopt);
  return inputs(fresh.entries());
}

void append(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Taking the entries out gives those the pass delivered, in its order,
// file by file: repeats of another file's records and entries before the
// bound are left behind, also after a pass that only read grown files.
TEST(IncrementalReader, TakenEntriesAreTheDeliveredOnesFileByFile) {
  TempDir dir;
  std::string first, second;
  for (int id = 1; id <= 40; ++id) first += usage_line(id, 1000 + id);
  for (int id = 20; id <= 59; ++id) second += usage_line(id, 5000 + id);
  write_file(dir / "a.jsonl", first);
  write_file(dir / "b.jsonl", second);
  set_mtime(dir / "b.jsonl", "2025-06-15T11:00:00");
  IncrementalReader reader(dir.path());
  const Instant since = Instant::from_utc(utc("2025-06-15T10:00:25"));
  reader.read(since);
  std::string grown;
  for (int id = 60; id <= 70; ++id) grown += usage_line(id, 1000 + id);
  append(dir / "a.jsonl", grown + usage_line(45, 1045));
  reader.read(since);
  ASSERT_TRUE(reader.delta().has_value()) << "the grown file alone was read";
  const std::vector<UsageEntry> delivered = reader.entries();
  const EntryChunks chunks = reader.take_entries();
  ASSERT_EQ(chunks.size(), 2u);
  std::vector<UsageEntry> taken;
  for (const std::vector<UsageEntry>& chunk : chunks) {
    EXPECT_EQ(chunk.capacity(), chunk.size());
    taken.insert(taken.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(inputs(taken), inputs(delivered));
  ASSERT_EQ(taken.size(), delivered.size());
  for (std::size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(taken[i].request_id, delivered[i].request_id);
  }
  EXPECT_EQ(reader.entry_count(), 0u);
  // The next pass reads every file again.
  reader.read(since);
  EXPECT_EQ(inputs(reader.entries()), inputs(delivered));
}

TEST(IncrementalReader, UnchangedFilesAreKnownUnchanged) {
  TempDir dir;
  write_file(dir / "a.jsonl", usage_line(1, 1000));
  IncrementalReader reader(dir.path());
  EXPECT_TRUE(reader.read(std::nullopt));
  EXPECT_FALSE(reader.read(std::nullopt));
  EXPECT_EQ(inputs(reader.entries()), std::vector<std::int64_t>{1000});
  EXPECT_EQ(reader.stats().files_processed, 1);
}

// A log written by an editor that starts files with a byte-order mark keeps
// its first record, read whole or grown line by line.
TEST(IncrementalReader, AByteOrderMarkKeepsTheFirstRecord) {
  TempDir dir;
  const fs::path path = dir / "a.jsonl";
  write_file(path, "\xEF\xBB\xBF" + usage_line(1, 1000));
  IncrementalReader reader(dir.path());
  reader.read(std::nullopt);
  EXPECT_EQ(inputs(reader.entries()), std::vector<std::int64_t>{1000});
  EXPECT_EQ(reader.stats().errors_encountered, 0);
  append(path, usage_line(2, 2000));
  reader.read(std::nullopt);
  EXPECT_EQ(inputs(reader.entries()), (std::vector<std::int64_t>{1000, 2000}));
  EXPECT_EQ(inputs(reader.entries()), fresh_inputs(dir.path()));

  // The mark and an unfinished first line, finished later: read again from
  // the start, past the mark.
  write_file(path, "\xEF\xBB\xBF" + usage_line(3, 3000).substr(0, 20));
  reader.read(std::nullopt);
  append(path, usage_line(3, 3000).substr(20));
  reader.read(std::nullopt);
  EXPECT_EQ(inputs(reader.entries()), std::vector<std::int64_t>{3000});
  EXPECT_EQ(inputs(reader.entries()), fresh_inputs(dir.path()));
}

TEST(IncrementalReader, GrowthIsReadFromWhereReadingStopped) {
  // Large enough that its middle lies outside the bytes compared at the start
  // and at the end: a change there goes unseen, which shows that only the
  // new part is read.
  TempDir dir;
  const fs::path path = dir / "a.jsonl";
  std::string text;
  for (int id = 0; id < 100; ++id) text += usage_line(id, 1000 + id);
  write_file(path, text);
  IncrementalReader reader(dir.path());
  reader.read(std::nullopt);
  ASSERT_GT(text.size(), 3 * FileMemory::CHECK_BYTES);

  const std::size_t middle = text.find("1050");
  std::fstream(path, std::ios::binary | std::ios::in | std::ios::out)
          .seekp(static_cast<std::streamoff>(middle))
      << "9999";
  append(path, usage_line(100, 2000));
  set_mtime(path, "2025-06-15T11:00:00");
  EXPECT_TRUE(reader.read(std::nullopt));
  const std::vector<std::int64_t> values = inputs(reader.entries());
  ASSERT_EQ(values.size(), 101u);
  EXPECT_EQ(values[50], 1050);
  EXPECT_EQ(values.back(), 2000);
}

TEST(IncrementalReader, SameSizeRewriteInPlaceIsReadWhole) {
  TempDir dir;
  const fs::path path = dir / "a.jsonl";
  write_file(path, usage_line(1, 1111) + usage_line(2, 2222));
  set_mtime(path, "2025-06-15T10:00:00");
  IncrementalReader reader(dir.path());
  reader.read(std::nullopt);

  std::fstream(path, std::ios::binary | std::ios::in | std::ios::out)
      << usage_line(1, 3333) + usage_line(2, 4444);
  set_mtime(path, "2025-06-15T10:00:01");
  EXPECT_TRUE(reader.read(std::nullopt));
  EXPECT_EQ(inputs(reader.entries()), (std::vector<std::int64_t>{3333, 4444}));
}

// The same inode with new, longer content looks like growth until the bytes
// already read are compared.
TEST(IncrementalReader, NewContentUnderTheSameInodeIsReadWhole) {
  TempDir dir;
  const fs::path path = dir / "a.jsonl";
  write_file(path, usage_line(1, 1111));
  IncrementalReader reader(dir.path());
  reader.read(std::nullopt);
  const std::uint64_t inode = reader.memory_of(path)->identity.inode;

  // Truncated and rewritten through the same inode, at the end as well.
  const std::string longer = usage_line(1, 5555) + usage_line(2, 6666);
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, longer.data(), longer.size()), static_cast<ssize_t>(longer.size()));
  ::close(fd);
  EXPECT_TRUE(reader.read(std::nullopt));
  EXPECT_EQ(reader.memory_of(path)->identity.inode, inode);
  EXPECT_EQ(inputs(reader.entries()), (std::vector<std::int64_t>{5555, 6666}));

  // Deleted and created anew: the file system may hand out the inode again.
  fs::remove(path);
  write_file(path, usage_line(3, 7777) + usage_line(4, 8888) + usage_line(5, 9999));
  EXPECT_TRUE(reader.read(std::nullopt));
  EXPECT_EQ(inputs(reader.entries()), fresh_inputs(dir.path()));
  EXPECT_EQ(inputs(reader.entries()), (std::vector<std::int64_t>{7777, 8888, 9999}));
}

TEST(IncrementalReader, AnUnfinishedLastLineIsReadAgainFromItsStart) {
  TempDir dir;
  const fs::path path = dir / "a.jsonl";
  const std::string line = usage_line(1, 1234);
  const std::string error_line = R"({"requestId":5,"message":{"usage":{"input_tokens":1}}})";
  // A line error, then half a record; a carriage return may still be joined
  // by a line feed, so the line after it keeps its number.
  write_file(path, error_line + "\r");
  IncrementalReader reader(dir.path());
  reader.read(std::nullopt);
  append(path, "\n" + line.substr(0, 40));
  reader.read(std::nullopt);
  EXPECT_TRUE(reader.entries().empty());
  append(path, line.substr(40) + error_line + "\n");
  reader.read(std::nullopt);

  EXPECT_EQ(inputs(reader.entries()), std::vector<std::int64_t>{1234});
  EXPECT_EQ(reader.stats().errors_encountered, 2);
  std::vector<std::int64_t> numbers;
  for (const LineMemory& remembered : reader.memory_of(path)->lines) {
    numbers.push_back(remembered.line_number);
  }
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(IncrementalReader, AFileNoLongerListedIsForgotten) {
  TempDir dir;
  write_file(dir / "a.jsonl", usage_line(1, 1000));
  write_file(dir / "b.jsonl", usage_line(1, 1000));
  set_mtime(dir / "a.jsonl", "2025-06-15T10:00:00");
  set_mtime(dir / "b.jsonl", "2025-05-01T10:00:00");
  IncrementalReader reader(dir.path());
  reader.read(std::nullopt);
  EXPECT_EQ(reader.stats().duplicates_found, 1);

  reader.read(Instant::from_utc(utc("2025-06-01T00:00:00")));
  EXPECT_EQ(reader.memory_of(dir / "b.jsonl"), nullptr);
  EXPECT_EQ(reader.stats().duplicates_found, 0);
  fs::remove(dir / "a.jsonl");
  reader.read(std::nullopt);
  EXPECT_EQ(reader.memory_of(dir / "a.jsonl"), nullptr);
  EXPECT_EQ(inputs(reader.entries()), std::vector<std::int64_t>{1000});
}

TEST(IncrementalReader, ReportsProgressAsTheTrackerDoes) {
  TempDir dir;
  write_file(dir / "a.jsonl", usage_line(1, 1000) + "not json\n" + usage_line(2, 1000));
  write_file(dir / "b.jsonl", "\n{\"requestId\":5}\n" + usage_line(1, 1000) + "\xff\n");
  set_mtime(dir / "a.jsonl", "2025-06-15T10:00:00");
  set_mtime(dir / "b.jsonl", "2025-06-14T10:00:00");
  const MapEnvironment env;
  for (const auto& since :
       {std::optional<Instant>(), std::optional(Instant::from_utc(utc("2025-06-15T00:00:00")))}) {
    quarsmith::testing::RecordedProgress expected;
    TokenTracker(dir.path(), env, &expected).load_all_entries(since);
    quarsmith::testing::RecordedProgress reported;
    IncrementalReader(dir.path(), &reported).read(since);
    EXPECT_EQ(reported.text, expected.text);
    if (!since) {
      EXPECT_NE(expected.text.find("not valid UTF-8"), std::string::npos);
    }
  }
}

TEST(IncrementalReader, AgreesWithTheTrackerOnTheRealLogs) {
  QUARSMITH_SKIP_WITHOUT_REAL_LOGS();
  const fs::path dir = quarsmith::testing::real_logs_dir();
  const MapEnvironment env;
  TokenTracker tracker(dir, env);
  const std::vector<UsageEntry> expected = tracker.load_all_entries();
  IncrementalReader reader(dir);
  reader.read(std::nullopt);
  EXPECT_EQ(reader.stats(), tracker.stats());
  EXPECT_EQ(inputs(reader.entries()), inputs(expected));
  EXPECT_FALSE(reader.read(std::nullopt));
  EXPECT_EQ(reader.stats(), tracker.stats());
}

}  // namespace
}  // namespace quarsmith
