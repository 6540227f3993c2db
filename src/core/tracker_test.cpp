/*
 * Runs TokenTracker over small log files with chosen modification times and checks the entries
 * delivered, the counters and the exact text printed. Files are read newest first, which decides
 * the order of entries and which copy of a repeated record survives. The expected TrackingStats
 * list files processed, entries loaded, duplicates and errors, in that order. Several tests pull
 * one entry from a stream and then change the directory, relying on the listing being finished by
 * then while later files are still unopened. The last two use log folders kept outside the
 * temporary directory.
 */
#include "core/tracker.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/line_reader.h"
#include "doubles/map_environment.h"
#include "test_support.h"
#include "utils/paths.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::TempDir;
using quarsmith::testing::utc;
using quarsmith::testing::write_file;

// One assistant usage line.
std::string usage_line(const std::string& id, const std::string& timestamp, int input,
                       int cache_read = 0) {
  // Doubled braces are literal ones for fmt. The id goes into both the request id and the message
  // id, so two lines with the same id, time and input count are one record, even when their cache
  // counts differ.
  return fmt::format(
      R"({{"type":"assistant","requestId":"req_{0}","timestamp":"{1}","message":{{"id":"msg_{0}","model":"claude-sonnet-4-20250514","usage":{{"input_tokens":{2},"output_tokens":10,"cache_read_input_tokens":{3}}}}}}})",
      id, timestamp, input, cache_read);
}

void set_mtime(const fs::path& path, const char* when) {
  // The file clock may count from another epoch than the system clock, so the time has to be
  // converted before it is set.
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(utc(when)));
}

Instant at(const char* when) {
  return Instant::from_utc(utc(when));
}

// A tracker over a temporary directory, printing into `output`.
struct Fixture {
  // The console holds on to the two streams, so they are declared before it and outlive it. A
  // tracker keeps a pointer to the console in turn, so the fixture must outlive its trackers.
  TempDir dir;
  std::ostringstream output;
  std::istringstream input;
  Console console{output, input, false};
  MapEnvironment env;

  TokenTracker tracker(bool progress = true) {
    return TokenTracker(dir.path(), progress, env, &console);
  }
  void write(const std::string& name, const std::string& content, const char* mtime) {
    write_file(dir / name, content);
    // Writing the content sets the modification time to now, so the wanted time can only be set
    // afterwards.
    set_mtime(dir / name, mtime);
  }
};

// Keeps the order of delivery, which the tests compare. An entry without a request id shows as "-"
// instead of vanishing, so the number of ids still matches the number of entries.
std::vector<std::string> ids(const std::vector<UsageEntry>& entries) {
  std::vector<std::string> out;
  for (const UsageEntry& entry : entries) out.push_back(entry.request_id.value_or("-"));
  return out;
}

TEST(TokenTracker, NewerFileWinsADuplicatedRecord) {
  Fixture f;
  // The same record (same five key parts) in both files; the cache count
  // shows which copy was delivered.
  f.write("old.jsonl", usage_line("a", "2025-06-15T10:00:00Z", 5, 111) + "\n",
          "2025-06-15T11:00:00");
  f.write("new.jsonl",
          usage_line("b", "2025-06-15T10:30:00Z", 7) + "\n" +
              usage_line("a", "2025-06-15T10:00:00Z", 5, 222) + "\n",
          "2025-06-15T12:00:00");
  TokenTracker tracker = f.tracker();
  const std::vector<UsageEntry> entries = tracker.load_all_entries();
  ASSERT_EQ(entries.size(), 2u);
  // Entries come in file and line order, not by time: b at 10:30 is delivered before a at 10:00,
  // because it stands first in the newer file.
  EXPECT_EQ(entries[0].request_id, "req_b");
  EXPECT_EQ(entries[1].tokens.cache_read_tokens, 222);
  // Three lines were met in two files: b and the newer a were loaded, and the older a was the one
  // duplicate.
  EXPECT_EQ(tracker.stats(), (TrackingStats{2, 2, 1, 0}));
  EXPECT_EQ(tracker.summary(), "📊 Processed 2 files, loaded 2 entries (1 duplicates filtered)");
}

TEST(TokenTracker, ProgressOutputWarningsAndFailures) {
  Fixture f;
  f.write(
      "[bold]odd.jsonl",
      usage_line("a", "2025-06-15T10:00:00Z", 1) + "\r\n\r\n" +
          R"({"timestamp":"2025-06-15T10:00:00Z","message":{"model":null,"usage":{"input_tokens":1}}})" +
          "\r\n" + usage_line("b", "2025-06-15T10:00:01Z", 2) + "\r\n",
      "2025-06-15T12:00:00");
  // A byte that is not UTF-8 ends the whole file, unlike a bad record: c was already delivered and
  // stays, while d after it is never reached.
  f.write("broken.jsonl",
          usage_line("c", "2025-06-15T10:00:02Z", 3) + "\n" + "{\"x\":\"\xff\"}\n" +
              usage_line("d", "2025-06-15T10:00:03Z", 4) + "\n",
          "2025-06-15T11:00:00");
  f.write("notes.txt", "not a log", "2025-06-15T13:00:00");

  TokenTracker tracker = f.tracker();
  EXPECT_THAT(ids(tracker.load_all_entries()), ::testing::ElementsAre("req_a", "req_b", "req_c"));
  // The brackets in the file name come out as they are instead of being taken for markup, and
  // notes.txt is not among the 2 files found.
  EXPECT_EQ(f.output.str(),
            "\n🐺 Quarsmith Token Tracker\n"
            "📁 Found 2 data files\n\n"
            "⚠️  Error in [bold]odd.jsonl:3\n"
            "❌ Failed to read broken.jsonl: line 2 is not valid UTF-8\n"
            "\n📊 Processed 2 files, loaded 3 entries (0 duplicates filtered)\n");
  // The two errors are of both kinds, one bad line and one file given up. The broken file still
  // counts as processed.
  EXPECT_EQ(tracker.stats(), (TrackingStats{2, 3, 0, 2}));
}

TEST(TokenTracker, WithoutProgressNothingIsPrinted) {
  Fixture f;
  // The usage is a number where an object is needed, which makes a line error. It is counted
  // although no warning can be shown.
  f.write("a.jsonl", "{\"message\":{\"usage\":5}}\n", "2025-06-15T12:00:00");
  TokenTracker tracker = f.tracker(false);
  // The fixture did pass a console, but a tracker without progress does not keep it.
  EXPECT_EQ(tracker.console(), nullptr);
  EXPECT_TRUE(tracker.load_all_entries().empty());
  EXPECT_EQ(tracker.stats().errors_encountered, 1);
  EXPECT_EQ(f.output.str(), "");
}

TEST(TokenTracker, StreamsLazilyAndSummarizesAfterTheLastEntry) {
  Fixture f;
  // The second record has no line end, and is still delivered as the last line of the file.
  f.write("a.jsonl",
          usage_line("a", "2025-06-15T10:00:00Z", 1) + "\n" +
              usage_line("b", "2025-06-15T10:00:01Z", 2),
          "2025-06-15T12:00:00");
  TokenTracker tracker = f.tracker();
  EntryStream stream = tracker.stream_entries();
  EXPECT_EQ(f.output.str(), "");  // nothing read or printed yet

  // The first call lists the files and prints the header before it delivers an entry.
  ASSERT_TRUE(stream.next().has_value());
  const std::string header = "\n🐺 Quarsmith Token Tracker\n📁 Found 1 data files\n\n";
  EXPECT_EQ(f.output.str(), header);
  ASSERT_TRUE(stream.next().has_value());
  EXPECT_EQ(f.output.str(), header);  // the last entry is out, the summary not yet
  EXPECT_FALSE(stream.next().has_value());
  EXPECT_EQ(f.output.str(),
            header + "\n📊 Processed 1 files, loaded 2 entries (0 duplicates filtered)\n");
  EXPECT_FALSE(stream.next().has_value());  // printed once

  // A range-for loop runs a fresh pass with the same result.
  std::vector<std::string> seen;
  // The keys met are forgotten between passes: if they were kept, a and b would now be filtered as
  // duplicates. The counters start again as well, giving 2 entries and not 4.
  for (const UsageEntry& entry : tracker.stream_entries())
    seen.push_back(entry.request_id.value_or("-"));
  EXPECT_THAT(seen, ::testing::ElementsAre("req_a", "req_b"));
  EXPECT_EQ(tracker.stats(), (TrackingStats{1, 2, 0, 0}));
}

TEST(TokenTracker, ListingFailuresReachTheConsumer) {
  Fixture f;
  TokenTracker tracker(f.dir / "missing", true, f.env, &f.console);
  EntryStream stream = tracker.stream_entries();
  // Asking for the stream does not touch the missing directory; the first next() does, and throws.
  // After that the stream is at its end, so a further call returns nothing instead of throwing
  // again.
  EXPECT_THROW(stream.next(), fs::filesystem_error);
  EXPECT_FALSE(stream.next().has_value());
  // The header gives the number of files found, so a failed listing leaves even that unprinted.
  EXPECT_EQ(f.output.str(), "");
}

TEST(TokenTracker, TimeBoundsAndModificationTimeSkip) {
  Fixture f;
  // Both bounds are inclusive. The records at exactly 10:00 and 11:00 UTC pass, while those one
  // microsecond before and after are left out.
  f.write("recent.jsonl",
          usage_line("early", "2025-06-15T09:59:59.999999Z", 1) + "\n" +
              usage_line("since", "2025-06-15T12:00:00+02:00", 2) + "\n" +  // 10:00 UTC
              usage_line("until", "2025-06-15T11:00:00Z", 3) + "\n" +
              usage_line("late", "2025-06-15T11:00:00.000001Z", 4) + "\n",
          "2025-06-15T12:00:00");
  f.write("edge.jsonl", usage_line("edge", "2025-06-15T10:30:00Z", 5) + "\n",
          "2025-06-15T10:00:00");  // modified exactly at `since`: read
  // The record lies inside the bounds, but the file was last modified one microsecond before the
  // lower one, so the file is passed over by its time alone.
  f.write("stale.jsonl", usage_line("stale", "2025-06-15T10:30:00Z", 6) + "\n",
          "2025-06-15T09:59:59.999999");

  TokenTracker tracker = f.tracker(false);
  const auto entries =
      tracker.load_all_entries(at("2025-06-15T10:00:00"), at("2025-06-15T11:00:00"));
  EXPECT_THAT(ids(entries), ::testing::ElementsAre("req_since", "req_until", "req_edge"));
  // The comparison is made in UTC, yet the entry keeps the two hours of offset it was written
  // with.
  EXPECT_EQ(entries[0].timestamp.offset, std::chrono::minutes{120});
  // Entries outside the bounds were still loaded; the stale file was not opened.
  EXPECT_EQ(tracker.stats(), (TrackingStats{2, 5, 0, 0}));

  // Without bounds the stale file is read too: 4 records from recent, 1 from edge and 1 from stale
  // make 6.
  EXPECT_EQ(tracker.load_all_entries().size(), 6u);
  EXPECT_EQ(tracker.stats(), (TrackingStats{3, 6, 0, 0}));
}

TEST(TokenTracker, PassSkippingEveryFilePrintsZeros) {
  Fixture f;
  f.write("a.jsonl", usage_line("a", "2025-06-15T10:00:00Z", 1) + "\n", "2025-06-01T00:00:00");
  TokenTracker tracker = f.tracker();
  // The lower bound is two weeks after the file's modification time. The file is still found by
  // the listing, but it is not processed.
  EXPECT_TRUE(tracker.load_all_entries(at("2025-06-15T00:00:00")).empty());
  EXPECT_EQ(f.output.str(),
            "\n🐺 Quarsmith Token Tracker\n📁 Found 1 data files\n\n"
            "\n📊 Processed 0 files, loaded 0 entries (0 duplicates filtered)\n");
}

TEST(TokenTracker, FileRemovedAfterListingIsAReadFailure) {
  // Runs once without and once with a lower bound, as the bound brings in the check of
  // modification times. Both files are newer than the bound, so the outcome must be the same.
  for (const bool with_since : {false, true}) {
    Fixture f;
    f.write("first.jsonl", usage_line("a", "2025-06-15T10:00:00Z", 1) + "\n",
            "2025-06-15T12:00:00");
    f.write("second.jsonl", usage_line("b", "2025-06-15T10:00:00Z", 2) + "\n",
            "2025-06-15T11:00:00");
    TokenTracker tracker = f.tracker();
    EntryStream stream =
        with_since ? tracker.stream_entries(at("2025-06-15T00:00:00")) : tracker.stream_entries();
    ASSERT_TRUE(stream.next().has_value());  // listed both, reading the first
    fs::remove(f.dir / "second.jsonl");
    EXPECT_FALSE(stream.next().has_value());
    EXPECT_THAT(f.output.str(),
                ::testing::HasSubstr("❌ Failed to read second.jsonl: No such file or directory\n"));
    // The removed file counts as processed and as an error, and the entry of the first file
    // stands.
    EXPECT_EQ(tracker.stats(), (TrackingStats{2, 1, 0, 1}));
  }
}

TEST(TokenTracker, FileSwappedAfterListingForAPipeOrADeviceIsAReadFailure) {
  Fixture f;
  f.write("first.jsonl", usage_line("a", "2025-06-15T10:00:00Z", 1) + "\n", "2025-06-15T12:00:00");
  f.write("pipe.jsonl", "", "2025-06-15T11:00:00");
  f.write("zero.jsonl", "", "2025-06-15T10:00:00");
  TokenTracker tracker = f.tracker();
  EntryStream stream = tracker.stream_entries();
  ASSERT_TRUE(stream.next().has_value());  // listed all three, reading the first
  fs::remove(f.dir / "pipe.jsonl");
  // Opening a pipe that has no writer would block, and reading /dev/zero would never end, so
  // neither may be read like a log.
  ASSERT_EQ(::mkfifo((f.dir / "pipe.jsonl").c_str(), 0600), 0);
  fs::remove(f.dir / "zero.jsonl");
  fs::create_symlink("/dev/zero", f.dir / "zero.jsonl");
  EXPECT_FALSE(stream.next().has_value());
  // The replacements carry newer times than the files listed, but the order of the listing holds:
  // pipe at 11:00 comes before zero at 10:00.
  EXPECT_THAT(f.output.str(),
              ::testing::HasSubstr("❌ Failed to read pipe.jsonl: not a regular file\n"
                                   "❌ Failed to read zero.jsonl: not a regular file\n"));
  EXPECT_EQ(tracker.stats(), (TrackingStats{3, 1, 0, 2}));
}

TEST(TokenTracker, LineLongerThanTheCapIsALineError) {
  Fixture f;
  const std::string head = usage_line("a", "2025-06-15T10:00:00Z", 1) + "\n{\"usage\":";
  f.write("big.jsonl", head, "2025-06-15T12:00:00");
  // A hole reads as zero bytes: one line just past the cap, costing no disk.
  const fs::path path = f.dir / "big.jsonl";
  // The second line already holds the 9 bytes of its opening text, so with MAX_LINE zero bytes
  // added it is 9 bytes over the cap.
  fs::resize_file(path, head.size() + LineReader::MAX_LINE);
  {
    // The inner scope closes the stream, so that the line end and record b are on disk before the
    // tracker reads.
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << "\n" << usage_line("b", "2025-06-15T10:00:00Z", 2) + "\n";
  }
  TokenTracker tracker = f.tracker();
  // Only the overlong line is lost: its end is still found, and b after it is loaded.
  EXPECT_EQ(tracker.load_all_entries().size(), 2u);
  EXPECT_THAT(f.output.str(), ::testing::HasSubstr("⚠️  Error in big.jsonl:2\n"));
  EXPECT_EQ(tracker.stats(), (TrackingStats{1, 2, 0, 1}));
}

TEST(TokenTracker, ControlsInFileNamesNeverReachTheTerminal) {
  Fixture f;
  // The name holds a line feed, the one-byte control 0x9b and an escape character. Printed raw,
  // they could break the line or clear the screen. The negative token count makes the line an
  // error, so that the name gets printed.
  f.write("a\nb\x9b[2J\x1b.jsonl",
          R"({"timestamp":"2025-06-15T10:00:00Z","usage":{"input_tokens":-1}})",
          "2025-06-15T12:00:00");
  TokenTracker tracker = f.tracker();
  tracker.load_all_entries();
  // Each control byte is shown as its hex escape, while the printable "[2J" between them stays.
  EXPECT_THAT(f.output.str(),
              ::testing::HasSubstr("⚠️  Error in a\\x0ab\\x9b[2J\\x1b.jsonl:1\n"));
}

TEST(TokenTracker, KeysOfDroppedLinesStillCount) {
  Fixture f;
  const std::string unreadable_time =
      R"({"timestamp":"soon","requestId":"r","message":{"id":"m","usage":{"input_tokens":1}}})";
  const std::string null_model =
      R"({"timestamp":"2025-06-15T10:00:00Z","requestId":"r","message":{"id":"m","model":null,"usage":{"input_tokens":1}}})";
  const std::string good_model =
      R"({"timestamp":"2025-06-15T10:00:00Z","requestId":"r","message":{"id":"m","model":"claude-opus-4","usage":{"input_tokens":1}}})";
  const std::string no_usage = R"({"type":"user","message":{"role":"user","content":"hi"}})";
  f.write("a.jsonl",
          unreadable_time + "\n" + unreadable_time + "\n" + null_model + "\n" + good_model + "\n" +
              no_usage + "\n" + no_usage + "\n",
          "2025-06-15T12:00:00");
  TokenTracker tracker = f.tracker(false);
  EXPECT_TRUE(tracker.load_all_entries().empty());
  // The second line with an unreadable time repeats the first, and the good model repeats the null
  // one, as the model is no part of the key. That makes 2 duplicates. The null model is the 1
  // error; the unreadable time is dropped without being counted, and so are the lines without
  // usage.
  EXPECT_EQ(tracker.stats(), (TrackingStats{1, 0, 2, 1}));
}

TEST(TokenTracker, LinkLoopEndsAndItsCopiesCountAsDuplicates) {
  Fixture f;
  f.write("a.jsonl", usage_line("a", "2025-06-15T10:00:00Z", 1) + "\n", "2025-06-15T12:00:00");
  // The link points back to its own parent, so the same file can be reached again through loop,
  // loop/loop and so on. The listing follows it only to a limited depth.
  fs::create_directory_symlink(f.dir.path(), f.dir / "loop");
  TokenTracker tracker = f.tracker(false);
  EXPECT_EQ(tracker.load_all_entries().size(), 1u);
  // The file itself and its copies at depths 1 to 5 below the loop.
  EXPECT_EQ(tracker.stats(), (TrackingStats{6, 1, 5, 0}));
}

TEST(TokenTracker, HostileLinesEndAsCountedDropsNeverAsCrashes) {
  Fixture f;
  const std::string big(10 << 20, 'x');  // 10 MB, far beyond one read chunk
  std::string huge_usage = usage_line("a", "2025-06-15T10:00:00Z", 1);
  // The text goes in ahead of the message, so the fields that matter come only after 10 MB of the
  // line. The record must still load.
  huge_usage.insert(huge_usage.find("\"message\""), "\"text\":\"" + big + "\",");
  std::string with_nul = usage_line("b", "2025-06-15T10:00:01Z", 2);
  // Position 5 falls inside the key "type", and a raw control character within a string is not
  // valid JSON.
  with_nul.insert(5, 1, '\0');
  const std::vector<std::string> lines = {
      "",                                             // 1: blank, the first line read
      R"({"type":"user","content":")" + big + "\"}",  // 2: huge prompt
      huge_usage,                                     // 3: huge usage line
      with_nul,                                       // 4: NUL byte
      R"({"x":)" + std::string(100000, '['),          // 5: deep and unclosed
      R"({"usage":{"input_tokens":1},"x":)" + std::string(5000, '[') + std::string(5000, ']') +
          "}",  // 6: valid JSON nested too deep to decode
      // 7: a line error, numbered past the huge lines
      R"({"timestamp":"2025-06-15T10:00:00Z","message":{"model":null,"usage":{"input_tokens":1}}})",
      usage_line("c", "2025-06-15T10:00:02Z", 3).substr(0, 90),  // 8: cut off, no line end
  };
  std::string content;
  for (const std::string& line : lines) content += line + "\n";
  // Takes off the last line end, so that the cut record is also the unfinished end of the file.
  content.pop_back();
  f.write("a.jsonl", content, "2025-06-15T12:00:00");
  // The byte 0xc3 opens a two-byte character that the quote does not continue. The fault sits at
  // the end of a huge line, after d was delivered, and keeps e from being reached.
  f.write("b.jsonl",
          usage_line("d", "2025-06-15T10:00:03Z", 4) + "\n" + R"({"type":"user","content":")" +
              big + "\xc3\"}\n" + usage_line("e", "2025-06-15T10:00:04Z", 5) + "\n",
          "2025-06-15T11:00:00");

  TokenTracker tracker = f.tracker();
  EXPECT_THAT(ids(tracker.load_all_entries()), ::testing::ElementsAre("req_a", "req_d"));
  EXPECT_EQ(tracker.stats(), (TrackingStats{2, 2, 0, 2}));
  EXPECT_THAT(f.output.str(), ::testing::HasSubstr("⚠️  Error in a.jsonl:7\n"
                                                   "❌ Failed to read b.jsonl: line 2 is not valid "
                                                   "UTF-8\n"));
}

TEST(TokenTracker, FindsItsDirectoryThroughTheEnvironment) {
  TempDir tmp;
  // The home folder is never created, so a match can come only from CLAUDE_DATA_PATH.
  MapEnvironment env{{"HOME", (tmp / "home").string()}, {"CLAUDE_DATA_PATH", tmp.path().string()}};
  EXPECT_EQ(TokenTracker(std::nullopt, false, env).claude_path, tmp.path());
  env.set("CLAUDE_DATA_PATH", (tmp / "missing").string());
  // A folder looked up in the environment is checked by the constructor, whereas a missing folder
  // passed in directly shows only when the stream is first read.
  EXPECT_THROW(TokenTracker(std::nullopt, false, env), QuarsmithPathError);
}

// The figures are worked out line by line in tests/fixtures/README.md.
TEST(TokenTracker, ReadsTheProjectsLogFixture) {
  MapEnvironment env;
  TokenTracker tracker(quarsmith::testing::fixture_logs_dir(), false, env);
  const std::vector<UsageEntry> entries = tracker.load_all_entries();
  EXPECT_EQ(tracker.stats(), (TrackingStats{2, 8, 1, 5}));
  TokenCount total;
  int haiku = 0, sonnet = 0, opus = 0;
  std::vector<std::string> request_ids;
  for (const UsageEntry& entry : entries) {
    total = total + entry.tokens;
    // A comparison adds 1 when it holds, so the three counters together must reach the 8 entries
    // loaded: 3, 4 and 1.
    haiku += entry.model == ModelType::HAIKU_4;
    sonnet += entry.model == ModelType::SONNET_4;
    opus += entry.model == ModelType::OPUS_4;
    request_ids.push_back(entry.request_id.value_or(""));
  }
  EXPECT_EQ(total, (TokenCount{32, 1674, 90920, 29920}));
  EXPECT_EQ(haiku, 3);
  EXPECT_EQ(sonnet, 4);
  EXPECT_EQ(opus, 1);
  // A response written as several lines gives one entry per line.
  EXPECT_EQ(std::count(request_ids.begin(), request_ids.end(), "req_01AbCheckoutSplit"), 3);
  // Entries arrive newest file first, so the earliest and latest have to be searched for; the ends
  // of the list need not be them.
  const auto [first, last] = std::minmax_element(
      entries.begin(), entries.end(),
      [](const UsageEntry& a, const UsageEntry& b) { return a.timestamp < b.timestamp; });
  EXPECT_EQ(first->timestamp.utc, utc("2025-06-15T09:40:05.1"));
  EXPECT_EQ(last->timestamp.utc, utc("2025-06-15T10:02:00"));
}

TEST(TokenTracker, ReadsTheRealLogs) {
  // Ends the test here on machines that do not have these logs.
  QUARSMITH_SKIP_WITHOUT_REAL_LOGS();
  MapEnvironment env;
  TokenTracker tracker(quarsmith::testing::real_logs_dir() / "-src-deep-manifest", false, env);
  // Every line with usage in the two files is loaded, without duplicates or errors. The models
  // account for all of them: 20 and 177 make 197.
  const std::vector<UsageEntry> entries = tracker.load_all_entries();
  // Figures worked out independently from the files with a short script.
  EXPECT_EQ(tracker.stats(), (TrackingStats{2, 197, 0, 0}));
  TokenCount total;
  int haiku = 0, opus = 0;
  for (const UsageEntry& entry : entries) {
    total = total + entry.tokens;
    haiku += entry.model == ModelType::HAIKU_4;
    opus += entry.model == ModelType::OPUS_4;
    EXPECT_EQ(entry.timestamp.offset, std::chrono::minutes{0});
    EXPECT_FALSE(entry.cost_usd.has_value());
  }
  EXPECT_EQ(total, (TokenCount{12918, 32490, 14369684, 493866}));
  EXPECT_EQ(haiku, 20);
  EXPECT_EQ(opus, 177);
  const auto [first, last] = std::minmax_element(
      entries.begin(), entries.end(),
      [](const UsageEntry& a, const UsageEntry& b) { return a.timestamp < b.timestamp; });
  EXPECT_EQ(first->timestamp.utc, utc("2025-11-29T15:18:19.537"));
  EXPECT_EQ(last->timestamp.utc, utc("2025-11-29T17:11:28.749"));
}

}  // namespace
}  // namespace quarsmith
