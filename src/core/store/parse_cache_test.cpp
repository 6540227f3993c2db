#include "core/store/parse_cache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::TempDir;
using quarsmith::testing::write_file;

std::string describe(const FileMemory& memory) {
  std::string text = fmt::format(
      "{} {} {} {}.{} {}.{} resume {}@{} checks {} {} finished {}/{} failed {} {}\n",
      memory.identity.device, memory.identity.inode, memory.identity.size,
      memory.identity.modified.seconds, memory.identity.modified.nanoseconds,
      memory.identity.changed.seconds, memory.identity.changed.nanoseconds, memory.resume_offset,
      memory.resume_line, to_hex(memory.head_check), to_hex(memory.tail_check),
      memory.finished_lines, memory.finished_entries, memory.failed, memory.failure);
  for (const LineMemory& line : memory.lines) {
    text += fmt::format("line {} {} {}\n", line.line_number, static_cast<int>(line.kind),
                        to_hex(line.key));
  }
  for (const UsageEntry& e : memory.entries) {
    text += fmt::format("entry {} {} {}/{}/{}/{} {} {} {}\n", format_instant(e.timestamp),
                        e.model.value(), e.tokens.input_tokens, e.tokens.output_tokens,
                        e.tokens.cache_read_tokens, e.tokens.cache_write_tokens,
                        e.cost_usd ? fmt::format("{}", *e.cost_usd) : "-",
                        e.request_id.value_or("-"), e.message_id.value_or("-"));
  }
  for (const ResponseDetails& d : memory.details) {
    text += fmt::format("details {} {} {} {} {} {}\n", to_hex(d.response_key),
                        d.model_name ? *d.model_name : "-", d.cwd ? *d.cwd : "-",
                        d.cache_write_1h_tokens, d.fast_speed, d.us_inference);
  }
  return text;
}

// Needs a line that is not empty, since pop_back on an empty string is undefined.
std::string unfinished(std::string line) {
  line.pop_back();
  return line;
}

// A reader that met every kind of line: entries with and without cost and
// ids, a repeated record, a line error, an unfinished last line, and a file
// that stopped at bytes that are not UTF-8.
struct Remembered {
  Remembered() {
    write_file(
        dir / "a.jsonl",
        R"({"timestamp":"2025-06-15T10:00:00+02:00","costUSD":0.25,"message":{"id":"m1","model":"claude-opus-4","usage":{"input_tokens":5,"output_tokens":7,"cache_read_input_tokens":3,"cache_creation_input_tokens":2}},"requestId":"r1"})"
        "\n"
        R"({"timestamp":"2025-06-15T10:30:00Z","cwd":"/src/app","message":{"id":"m9","model":"claude-opus-5","usage":{"input_tokens":5,"cache_creation_input_tokens":9,"cache_creation":{"ephemeral_5m_input_tokens":4,"ephemeral_1h_input_tokens":5},"speed":"fast","inference_geo":"us"}},"requestId":"r9"})"
        "\n"
        R"({"timestamp":"2025-06-15T11:00:00Z","message":{"model":"claude-3-haiku","usage":{"input_tokens":1}}})"
        "\r\nnot json\n\n" +
            testing::usage_line("m1", "2025-06-15T12:00:00Z", 9, 9) +
            unfinished(testing::usage_line("m2", "2025-06-15T12:30:00Z", 4, 4)));
    write_file(dir / "b.jsonl",
               testing::usage_line("m3", "2025-06-15T09:00:00Z", 1, 2) + "\xff\xfe\n");
    reader.read(std::nullopt);
  }
  TempDir dir;
  IncrementalReader reader{dir.path()};
};

TEST(ParseCache, GivesBackEveryMemoryAsItWas) {
  const Remembered remembered;
  const auto memories = remembered.reader.memories();
  ASSERT_EQ(memories.size(), 2U);
  // The fixture holds what it says.
  const FileMemory& a = *remembered.reader.memory_of(remembered.dir / "a.jsonl");
  ASSERT_LT(a.finished_lines, a.lines.size());
  ASSERT_NE(describe(a).find("claude-opus-5 /src/app 5 true true"), std::string::npos)
      << describe(a);
  ASSERT_TRUE(remembered.reader.memory_of(remembered.dir / "b.jsonl")->failed);
  const std::string bytes = encode_parse_cache("/data", memories);
  const auto decoded = decode_parse_cache(bytes, "/data");
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), memories.size());
  for (std::size_t i = 0; i < memories.size(); ++i) {
    EXPECT_EQ((*decoded)[i].first, memories[i].first);
    EXPECT_EQ(describe((*decoded)[i].second), describe(*memories[i].second));
  }
}

TEST(ParseCache, RefusesAnythingButAWholeCacheOfItsDataDirectory) {
  const Remembered remembered;
  const std::string bytes = encode_parse_cache("/data", remembered.reader.memories());
  EXPECT_FALSE(decode_parse_cache(bytes, "/other"));
  EXPECT_FALSE(decode_parse_cache(bytes + "x", "/data"));
  // Ends one byte short of the full size, as the whole cache would rightly decode.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    ASSERT_FALSE(decode_parse_cache(bytes.substr(0, size), "/data")) << size;
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::string flipped = bytes;
    // The exclusive or changes exactly one bit, so the byte differs whatever it was: 0x51 becomes
    // 0x41.
    flipped[at] ^= 0x10;
    ASSERT_FALSE(decode_parse_cache(flipped, "/data")) << at;
  }
}

// Whatever pieces the file comes in, the decoder gives what the whole
// gives; it keeps back no more than the part it has not seen the end of.
TEST(ParseCache, ReadInPiecesIsReadWhole) {
  const Remembered remembered;
  const std::string bytes = encode_parse_cache("/data", remembered.reader.memories());
  const auto whole = decode_parse_cache(bytes, "/data");
  ASSERT_TRUE(whole);
  for (std::size_t piece = 1; piece <= bytes.size(); ++piece) {
    ParseCacheDecoder decoder("/data");
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      ASSERT_TRUE(decoder.add(std::string_view(bytes).substr(at, piece))) << piece << " " << at;
    }
    const auto pieces = decoder.finish();
    ASSERT_TRUE(pieces) << piece;
    ASSERT_EQ(pieces->size(), whole->size());
    for (std::size_t i = 0; i < whole->size(); ++i) {
      EXPECT_EQ((*pieces)[i].first, (*whole)[i].first);
      EXPECT_EQ(describe((*pieces)[i].second), describe((*whole)[i].second)) << piece;
    }
  }
}

// The pieces a damaged file comes in never let a part of it through: a cut
// or a flipped byte anywhere, read a few bytes at a time.
TEST(ParseCache, DamageReadInPiecesIsNoCache) {
  const Remembered remembered;
  const std::string bytes = encode_parse_cache("/data", remembered.reader.memories());
  const auto read = [](std::string_view file, std::size_t piece) {
    ParseCacheDecoder decoder("/data");
    for (std::size_t at = 0; at < file.size(); at += piece) {
      if (!decoder.add(file.substr(at, piece))) break;
    }
    return decoder.finish();
  };
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      ASSERT_FALSE(read(std::string_view(bytes).substr(0, size), piece)) << size;
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      std::string flipped = bytes;
      flipped[at] ^= 0x01;
      ASSERT_FALSE(read(flipped, piece)) << piece << " " << at;
    }
    ASSERT_FALSE(read(bytes + std::string(8, '\0'), piece));
  }
}

// A cache of the layout before reads as none, whatever it holds.
TEST(ParseCache, AnEarlierVersionIsNoCache) {
  const Remembered remembered;
  std::string bytes = encode_parse_cache("/data", remembered.reader.memories());
  for (const std::uint32_t version : {PARSE_CACHE_VERSION - 1, PARSE_CACHE_VERSION + 1}) {
    std::memcpy(bytes.data() + 8, &version, 4);
    EXPECT_FALSE(decode_parse_cache(bytes, "/data")) << version;
  }
}

// The sum does not depend on how the bytes were handed over, and it tells
// bodies apart that differ only in zero bytes at the end.
TEST(StreamChecksum, IsTheSameHoweverTheBytesAreSplit) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 37));
  StreamChecksum whole;
  whole.add(bytes);
  for (const std::size_t piece : {1, 3, 8, 31, 32, 33, 100}) {
    StreamChecksum split;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      split.add(std::string_view(bytes).substr(at, piece));
    }
    EXPECT_EQ(split.value(), whole.value()) << piece;
    EXPECT_EQ(split.size(), bytes.size());
  }
  std::set<std::uint64_t> sums;
  for (std::size_t zeros = 0; zeros <= 40; ++zeros) {
    StreamChecksum sum;
    sum.add(std::string(zeros, '\0'));
    sums.insert(sum.value());
  }
  EXPECT_EQ(sums.size(), 41U);
}

}  // namespace
}  // namespace quarsmith
