#include "core/read/line_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    for (const std::size_t chunk : {1, 2, 3, 5, 64, 1 << 20}) {
      EXPECT_EQ(read_lines(tmp / "f.jsonl", chunk), c.lines)
          << ::testing::PrintToString(c.content) << " chunk " << chunk;
    }
  }
}

// Only a mark at the very start of the file is skipped: one later on, or a
// second one, is part of its line.
TEST(LineReader, SkipsAByteOrderMarkAtTheStartOnly) {
  TempDir tmp;
  const std::string mark = "\xEF\xBB\xBF";
  const struct {
    std::string content;
    std::vector<std::string> lines;
    std::uint64_t first_line_end;  // position() after the first line
  } cases[] = {
      {mark + "{\"a\":1}\n{\"b\":2}", {"{\"a\":1}", "{\"b\":2}"}, 11},
      {mark + "\r\nb", {"", "b"}, 5},
      {mark + mark + "a", {mark + "a"}, 7},
      {"a\n" + mark + "b", {"a", mark + "b"}, 2},
      {"\xEF\xBB" + std::string("a"), {"\xEF\xBB" + std::string("a")}, 3},
  };
  for (const auto& c : cases) {
    write_file(tmp / "f.jsonl", c.content);
    for (const std::size_t chunk : {1, 2, 64}) {
      EXPECT_EQ(read_lines(tmp / "f.jsonl", chunk), c.lines)
          << ::testing::PrintToString(c.content) << " chunk " << chunk;
    }
    LineReader reader(tmp / "f.jsonl");
    reader.next();
    EXPECT_EQ(reader.position(), c.first_line_end) << ::testing::PrintToString(c.content);
    // Going back to the start is going back to the first line.
    reader.seek(0);
    EXPECT_EQ(std::string(*reader.next()), c.lines.front());
  }
  write_file(tmp / "f.jsonl", mark);
  EXPECT_EQ(read_lines(tmp / "f.jsonl", 64), std::vector<std::string>{});
}

TEST(LineReader, LongLinesGrowTheBufferAndKeepPadding) {
  TempDir tmp;
  const std::string long_line(100000, 'x');
  write_file(tmp / "f.jsonl", "short\r" + long_line + "\r\nend");
  LineReader reader(tmp / "f.jsonl", 16);
  std::vector<std::string> lines;
  while (const auto line = reader.next()) {
    // The padding must be addressable right after every line.
    const volatile char last = line->data()[line->size() + LineReader::PADDING - 1];
    (void)last;
    lines.emplace_back(*line);
  }
  EXPECT_THAT(lines, ::testing::ElementsAre("short", long_line, "end"));
}

// Lines as read with a cap of `max_line`, "<too long>" for those past it.
// Also checks that position() stays on the file's bytes across skipped lines,
// since the remembering reader resumes a grown file from there.
std::vector<std::string> read_capped(const std::filesystem::path& path, std::size_t chunk,
                                     std::size_t max_line) {
  const std::string content = testing::read_file(path);
  LineReader reader(path, chunk, max_line);
  std::vector<std::string> lines;
  std::uint64_t start = 0;
  while (const auto line = reader.next()) {
    EXPECT_GT(reader.position(), start);
    if (reader.line_too_long()) {
      EXPECT_TRUE(line->empty());
      EXPECT_GT(reader.position() - start, max_line);
      lines.emplace_back("<too long>");
    } else {
      EXPECT_LE(line->size(), max_line);
      EXPECT_EQ(content.substr(start, line->size()), *line);
      lines.emplace_back(*line);
    }
    start = reader.position();
  }
  EXPECT_EQ(start, content.size());
  return lines;
}

TEST(LineReader, LinesPastTheCapAreSkippedToTheirEnd) {
  TempDir tmp;
  const std::string x5(5, 'x'), x6(6, 'x'), x7(7, 'x'), long_line(100, 'y');
  const struct {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {x5 + "\n" + x6 + "\nab", {x5, "<too long>", "ab"}},
      {x6 + "\r\nab\r\n", {"<too long>", "ab"}},
      {x6 + "\r" + "ab", {"<too long>", "ab"}},
      {x7 + "\r\n\r\nab", {"<too long>", "", "ab"}},
      {long_line + "\r\nab\n", {"<too long>", "ab"}},
      {long_line + "\r\rab", {"<too long>", "", "ab"}},
      {long_line + "\n\n" + long_line, {"<too long>", "", "<too long>"}},
      {long_line, {"<too long>"}},
      {"ab\n" + long_line + "\r", {"ab", "<too long>"}},
  };
  for (const auto& c : cases) {
    write_file(tmp / "f.jsonl", c.content);
    for (const std::size_t chunk : {1, 2, 3, 7, 64, 1 << 20}) {
      EXPECT_EQ(read_capped(tmp / "f.jsonl", chunk, 5), c.lines)
          << ::testing::PrintToString(c.content) << " chunk " << chunk;
    }
  }
}

TEST(LineReader, OpenAndReadFailuresThrow) {
  TempDir tmp;
  EXPECT_THROW(LineReader(tmp / "missing.jsonl"), std::system_error);
}

TEST(LineReader, RefusesWhatIsNoRegularFileWithoutWaiting) {
  TempDir tmp;
  // A pipe without a writer would block a plain open forever, and a link to
  // /dev/zero would feed one endless line.
  ASSERT_EQ(::mkfifo((tmp / "fifo.jsonl").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", tmp / "zero.jsonl");
  for (const char* name : {"fifo.jsonl", "zero.jsonl", "."}) {
    try {
      LineReader reader(tmp / name);
      ADD_FAILURE() << name << " was opened";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().message(), "not a regular file") << name;
    }
  }
}

}  // namespace
}  // namespace quarsmith
