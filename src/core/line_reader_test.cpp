/*
 * Checks LineReader on small files in a temporary directory: where it splits lines, how its buffer
 * copes with a long line, and which failures throw. The splitting cases are repeated at several
 * chunk sizes, because the line ends then fall on different read boundaries.
 */
#include "core/line_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "test_support.h"

namespace quarsmith {
namespace {

using quarsmith::testing::TempDir;
using quarsmith::testing::write_file;

std::vector<std::string> read_lines(const std::filesystem::path& path, std::size_t chunk) {
  LineReader reader(path, chunk);
  std::vector<std::string> lines;
  while (const auto line = reader.next()) lines.emplace_back(*line);
  // The end must last: one more call after the final line gives nothing again.
  EXPECT_FALSE(reader.next().has_value());
  return lines;
}

TEST(LineReader, SplitsAtLfCrLfAndLoneCrAtAnyChunkSize) {
  TempDir tmp;
  const struct {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"\n\n", {"", ""}},
      {"\r", {""}},
      {"\r\n", {""}},
      {"a\n\rb\r\n\nc", {"a", "", "b", "", "c"}},
      {"first line\rsecond\r\nthird\nfourth line is longer\r",
       {"first line", "second", "third", "fourth line is longer"}},
  };
  for (const auto& c : cases) {
    write_file(tmp / "f.jsonl", c.content);
    // With a chunk of 1 a carriage return and its line feed arrive in separate reads; with 1 << 20
    // each case fits in one read.
    for (const std::size_t chunk : {1, 2, 3, 5, 64, 1 << 20}) {
      EXPECT_EQ(read_lines(tmp / "f.jsonl", chunk), c.lines)
          << ::testing::PrintToString(c.content) << " chunk " << chunk;
    }
  }
}

TEST(LineReader, LongLinesGrowTheBufferAndKeepPadding) {
  TempDir tmp;
  const std::string long_line(100000, 'x');
  write_file(tmp / "f.jsonl", "short\r" + long_line + "\r\nend");
  // From 16 bytes the buffer has to double up to 131072 before the long line and its line end fit,
  // since 65536 is too small.
  LineReader reader(tmp / "f.jsonl", 16);
  std::vector<std::string> lines;
  while (const auto line = reader.next()) {
    // The padding must be addressable right after every line.
    const volatile char last = line->data()[line->size() + LineReader::PADDING - 1];
    (void)last;
    // Copied, because the view points into a buffer that the next call may move or replace.
    lines.emplace_back(*line);
  }
  EXPECT_THAT(lines, ::testing::ElementsAre("short", long_line, "end"));
}

TEST(LineReader, OpenAndReadFailuresThrow) {
  TempDir tmp;
  EXPECT_THROW(LineReader(tmp / "missing.jsonl"), std::system_error);
  LineReader directory(tmp.path());  // opens, but reading a directory fails
  EXPECT_THROW(directory.next(), std::system_error);
}

}  // namespace
}  // namespace quarsmith
