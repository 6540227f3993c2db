#include "ui/console_read_progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/read/line_reader.h"
#include "core/read/tracker.h"
#include "test_support.h"
#include "tracker_fixture.h"

// A reading pass as the user sees it: the tracker reporting to the console.

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::at;
using quarsmith::testing::request_ids;
using quarsmith::testing::response_line;

// A tracker over a temporary directory, printing into `output`.
struct Fixture : quarsmith::testing::LogFolder {
  std::ostringstream output;
  std::istringstream input;
  Console console{output, input, false};
  ConsoleReadProgress progress{console};

  // The tracker gets the address of `progress`, which in turn writes to this fixture's console and
  // output, so the fixture must outlive every tracker made here.
  TokenTracker tracker() { return TokenTracker(dir.path(), env, &progress); }
};

TEST(TokenTracker, ProgressOutputWarningsAndFailures) {
  Fixture f;
  f.write(
      "[bold]odd.jsonl",
      response_line("a", "2025-06-15T10:00:00Z", 1) + "\r\n\r\n" +
          R"({"timestamp":"2025-06-15T10:00:00Z","message":{"model":null,"usage":{"input_tokens":1}}})" +
          "\r\n" + response_line("b", "2025-06-15T10:00:01Z", 2) + "\r\n",
      "2025-06-15T12:00:00");
  // Bytes that are not UTF-8 end the whole file, unlike a refused line. Entry "c" before them has
  // already been delivered and stays, while "d" after them is lost.
  f.write("broken.jsonl",
          response_line("c", "2025-06-15T10:00:02Z", 3) + "\n" + "{\"x\":\"\xff\"}\n" +
              response_line("d", "2025-06-15T10:00:03Z", 4) + "\n",
          "2025-06-15T11:00:00");
  f.write("notes.txt", "not a log", "2025-06-15T13:00:00");

  TokenTracker tracker = f.tracker();
  EXPECT_THAT(request_ids(tracker.load_all_entries()),
              ::testing::ElementsAre("req_a", "req_b", "req_c"));
  EXPECT_EQ(f.output.str(),
            "\n🐺 Quarsmith Token Tracker\n"
            "📁 Found 2 data files\n\n"
            "⚠️  Error in [bold]odd.jsonl:3\n"
            "❌ Failed to read broken.jsonl: line 2 is not valid UTF-8\n"
            "\n📊 Processed 2 files, loaded 3 entries (0 duplicates filtered)\n");
  // The two errors are the refused line and the failed file. The failed file still counts among
  // the two processed ones, and notes.txt is not counted at all.
  EXPECT_EQ(tracker.stats(), (TrackingStats{2, 3, 0, 2}));
}

TEST(TokenTracker, WithoutProgressNothingIsPrinted) {
  Fixture f;
  // A usage that is a number instead of an object is a line error, so the pass has something it
  // would report. It is counted even though no progress object is there to print it.
  f.write("a.jsonl", "{\"message\":{\"usage\":5}}\n", "2025-06-15T12:00:00");
  TokenTracker tracker(f.dir.path(), f.env);
  EXPECT_EQ(tracker.progress(), nullptr);
  EXPECT_TRUE(tracker.load_all_entries().empty());
  EXPECT_EQ(tracker.stats().errors_encountered, 1);
  EXPECT_EQ(f.output.str(), "");
}

TEST(TokenTracker, StreamsLazilyAndSummarizesAfterTheLastEntry) {
  Fixture f;
  f.write("a.jsonl",
          response_line("a", "2025-06-15T10:00:00Z", 1) + "\n" +
              response_line("b", "2025-06-15T10:00:01Z", 2),
          "2025-06-15T12:00:00");
  TokenTracker tracker = f.tracker();
  EntryStream stream = tracker.stream_entries();
  EXPECT_EQ(f.output.str(), "");  // nothing read or printed yet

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
  for (const UsageEntry& entry : tracker.stream_entries())
    seen.emplace_back(entry.request_id.value_or("-"));
  EXPECT_THAT(seen, ::testing::ElementsAre("req_a", "req_b"));
  EXPECT_EQ(tracker.stats(), (TrackingStats{1, 2, 0, 0}));
}

TEST(TokenTracker, ListingFailuresReachTheConsumer) {
  Fixture f;
  // Neither building the tracker nor asking for the stream touches the missing directory; the
  // first next() lists it and throws. After that the stream counts as ended, and no header is
  // printed because listing comes before it.
  TokenTracker tracker(f.dir / "missing", f.env, &f.progress);
  EntryStream stream = tracker.stream_entries();
  EXPECT_THROW(stream.next(), fs::filesystem_error);
  EXPECT_FALSE(stream.next().has_value());
  EXPECT_EQ(f.output.str(), "");
}

TEST(TokenTracker, PassSkippingEveryFilePrintsZeros) {
  Fixture f;
  // The file's time, 1 June, lies before the requested start of 15 June, so it is skipped unopened
  // although its entry is dated 15 June. The header counts files found (1) and the summary counts
  // files processed (0).
  f.write("a.jsonl", response_line("a", "2025-06-15T10:00:00Z", 1) + "\n", "2025-06-01T00:00:00");
  TokenTracker tracker = f.tracker();
  EXPECT_TRUE(tracker.load_all_entries(at("2025-06-15T00:00:00")).empty());
  EXPECT_EQ(f.output.str(),
            "\n🐺 Quarsmith Token Tracker\n📁 Found 1 data files\n\n"
            "\n📊 Processed 0 files, loaded 0 entries (0 duplicates filtered)\n");
}

TEST(TokenTracker, FileRemovedAfterListingIsAReadFailure) {
  // Passes with and without a start time must treat a vanished file alike, so both are run.
  for (const bool with_since : {false, true}) {
    Fixture f;
    f.write("first.jsonl", response_line("a", "2025-06-15T10:00:00Z", 1) + "\n",
            "2025-06-15T12:00:00");
    f.write("second.jsonl", response_line("b", "2025-06-15T10:00:00Z", 2) + "\n",
            "2025-06-15T11:00:00");
    TokenTracker tracker = f.tracker();
    EntryStream stream =
        with_since ? tracker.stream_entries(at("2025-06-15T00:00:00")) : tracker.stream_entries();
    ASSERT_TRUE(stream.next().has_value());  // listed both, reading the first
    fs::remove(f.dir / "second.jsonl");
    EXPECT_FALSE(stream.next().has_value());
    EXPECT_THAT(f.output.str(),
                ::testing::HasSubstr("❌ Failed to read second.jsonl: No such file or directory\n"));
    // The removed file is counted both as processed and as an error: 2 files, 1 entry, 1 error.
    EXPECT_EQ(tracker.stats(), (TrackingStats{2, 1, 0, 1}));
  }
}

TEST(TokenTracker, FileSwappedAfterListingForAPipeOrADeviceIsAReadFailure) {
  Fixture f;
  f.write("first.jsonl", response_line("a", "2025-06-15T10:00:00Z", 1) + "\n",
          "2025-06-15T12:00:00");
  // The descending times place these two after first.jsonl, so both are still unread when they are
  // swapped below, and they fail in the order the output check expects.
  f.write("pipe.jsonl", "", "2025-06-15T11:00:00");
  f.write("zero.jsonl", "", "2025-06-15T10:00:00");
  TokenTracker tracker = f.tracker();
  EntryStream stream = tracker.stream_entries();
  ASSERT_TRUE(stream.next().has_value());  // listed all three, reading the first
  fs::remove(f.dir / "pipe.jsonl");
  // Opening a pipe for reading normally blocks until a writer appears, and /dev/zero never ends. A
  // reader that trusted the earlier listing would hang here rather than fail the check.
  ASSERT_EQ(::mkfifo((f.dir / "pipe.jsonl").c_str(), 0600), 0);
  fs::remove(f.dir / "zero.jsonl");
  fs::create_symlink("/dev/zero", f.dir / "zero.jsonl");
  EXPECT_FALSE(stream.next().has_value());
  EXPECT_THAT(f.output.str(),
              ::testing::HasSubstr("❌ Failed to read pipe.jsonl: not a regular file\n"
                                   "❌ Failed to read zero.jsonl: not a regular file\n"));
  EXPECT_EQ(tracker.stats(), (TrackingStats{3, 1, 0, 2}));
}

TEST(TokenTracker, LineLongerThanTheCapIsALineError) {
  Fixture f;
  const std::string head = response_line("a", "2025-06-15T10:00:00Z", 1) + "\n{\"usage\":";
  f.write("big.jsonl", head, "2025-06-15T12:00:00");
  // A hole reads as zero bytes: one line just past the cap, costing no disk.
  const fs::path path = f.dir / "big.jsonl";
  fs::resize_file(path, head.size() + LineReader::MAX_LINE);
  {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << "\n" << response_line("b", "2025-06-15T10:00:00Z", 2) + "\n";
  }
  TokenTracker tracker = f.tracker();
  EXPECT_EQ(tracker.load_all_entries().size(), 2u);
  EXPECT_THAT(f.output.str(), ::testing::HasSubstr("⚠️  Error in big.jsonl:2\n"));
  EXPECT_EQ(tracker.stats(), (TrackingStats{1, 2, 0, 1}));
}

TEST(TokenTracker, ControlsInFileNamesNeverReachTheTerminal) {
  Fixture f;
  f.write("a\nb\x9b[2J\x1b.jsonl",
          R"({"timestamp":"2025-06-15T10:00:00Z","usage":{"input_tokens":-1}})",
          "2025-06-15T12:00:00");
  TokenTracker tracker = f.tracker();
  tracker.load_all_entries();
  EXPECT_THAT(f.output.str(),
              ::testing::HasSubstr("⚠️  Error in a\\x0ab\\x9b[2J\\x1b.jsonl:1\n"));
}

TEST(TokenTracker, HostileLinesEndAsCountedDropsNeverAsCrashes) {
  Fixture f;
  const std::string big(10 << 20, 'x');  // 10 MB, far beyond one read chunk
  std::string huge_usage = response_line("a", "2025-06-15T10:00:00Z", 1);
  // The padding goes in as a field of its own in front of "message", so the line stays valid JSON
  // and "a" must still be loaded despite its size.
  huge_usage.insert(huge_usage.find("\"message\""), "\"text\":\"" + big + "\",");
  std::string with_nul = response_line("b", "2025-06-15T10:00:01Z", 2);
  // A raw NUL is not allowed in JSON text, so "b" is dropped. It also checks that the line is not
  // cut short at the NUL, as a C string would be.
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
      response_line("c", "2025-06-15T10:00:02Z", 3).substr(0, 90),  // 8: cut off, no line end
  };
  std::string content;
  for (const std::string& line : lines) content += line + "\n";
  content.pop_back();
  f.write("a.jsonl", content, "2025-06-15T12:00:00");
  // The byte 0xc3 opens a two-byte UTF-8 sequence, but a quote follows it. The bad byte sits
  // behind 10 MB of valid text, so the check has to cover the whole line; "e" after it is never
  // reached.
  f.write("b.jsonl",
          response_line("d", "2025-06-15T10:00:03Z", 4) + "\n" + R"({"type":"user","content":")" +
              big + "\xc3\"}\n" + response_line("e", "2025-06-15T10:00:04Z", 5) + "\n",
          "2025-06-15T11:00:00");

  TokenTracker tracker = f.tracker();
  EXPECT_THAT(request_ids(tracker.load_all_entries()), ::testing::ElementsAre("req_a", "req_d"));
  EXPECT_EQ(tracker.stats(), (TrackingStats{2, 2, 0, 2}));
  EXPECT_THAT(f.output.str(), ::testing::HasSubstr("⚠️  Error in a.jsonl:7\n"
                                                   "❌ Failed to read b.jsonl: line 2 is not valid "
                                                   "UTF-8\n"));
}

}  // namespace
}  // namespace quarsmith
