/*
 * Turns the reader's file memories into one block of bytes and back. Encoding writes the body
 * through Writer, then fills in a header with the body's length and checksum. Decoding checks that
 * header first, then reads the body through Reader in exactly the order it was written, testing
 * each value whose range matters to later code. A failed test throws Corrupt, which
 * decode_parse_cache turns into an empty result, so a caller gets either the whole cache or
 * nothing. The write and read functions are pairs: a change to one needs the same change in the
 * other, and a new PARSE_CACHE_VERSION.
 */
#include "core/parse_cache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <unordered_set>

#include "core/log_line.h"

namespace quarsmith {

namespace {

// The cache lives on the machine that wrote it, so numbers are stored in the
// machine's own byte order; a cache from a machine of the other order fails
// on the marker.
constexpr char kMagic[8] = {'Q', 'S', 'M', 'P', 'C', 'A', 'C', 'H'};
// Its four bytes all differ, so a machine of the other byte order reads it as 0x04030201 and the
// comparison fails.
constexpr std::uint32_t kByteOrder = 0x01020304;
// Magic, version, byte order, body length, checksum.
constexpr std::size_t kHeaderSize = sizeof(kMagic) + 4 + 4 + 8 + 8;

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
// Instants the program can show: the years 1 to 9999.
constexpr std::int64_t kEarliestMicros = -62'135'596'800 * kMicrosPerSecond;
// The first second of the year 10000, less one microsecond.
constexpr std::int64_t kLatestMicros = 253'402'300'800 * kMicrosPerSecond - 1;
constexpr int kLargestOffset = 23 * 60 + 59;

// Bits of an entry's flag byte.
constexpr std::uint8_t kHasCost = 1;
constexpr std::uint8_t kHasRequestId = 2;
constexpr std::uint8_t kHasMessageId = 4;

// A 64-bit checksum over 8-byte words: quick enough to check a large cache
// in a few milliseconds, and any truncation or changed byte alters it. Not a
// defence against a forger, who would need the user's own rights anyway.
std::uint64_t checksum(std::string_view bytes) {
  constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ULL;
  // The length goes into the start value because the tail is padded with zeros: without it, "a"
  // and "a" followed by a zero byte would give the same sum.
  std::uint64_t hash = 0x243F6A8885A308D3ULL ^ bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, 8);
    hash = std::rotl((hash ^ word) * kPrime, 29);
  }
  // The 0 to 7 bytes left after the whole words. For 20 bytes the loop takes two words and 4 bytes
  // remain; for 16 the tail is zero and is still mixed in.
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  hash = (hash ^ tail) * kPrime;
  hash ^= hash >> 32;
  return hash * kPrime;
}

class Writer {
 public:
  // Appends to the caller's string and keeps only a reference to it, so the string must outlive
  // the Writer.
  explicit Writer(std::string& out) : out_(out) {}

  template <typename T>
  void fixed(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    out_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  // Seven bits to a byte, lowest first, with the high bit set while more follow. 300 becomes 0xAC
  // 0x02: its low seven bits are 0x2C, plus 0x80, and 300 >> 7 is 2. Values below 128 take one
  // byte.
  void varint(std::uint64_t value) {
    while (value >= 0x80) {
      out_.push_back(static_cast<char>(value | 0x80));
      value >>= 7;
    }
    out_.push_back(static_cast<char>(value));
  }
  void text(std::string_view value) {
    varint(value.size());
    out_.append(value);
  }
  void key(const RecordKey& key) { out_.append(reinterpret_cast<const char*>(key.data()), 16); }

 private:
  std::string& out_;
};

// Thrown inside decoding only; the caller turns it into "no cache".
struct Corrupt {};

void require(bool condition) {
  if (!condition) throw Corrupt{};
}

// Walks over bytes it does not own. Each read checks what is left before it moves at_, so a body
// that is cut short ends in Corrupt and not in a read past end_.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }
  bool done() const { return at_ == end_; }

  template <typename T>
  T fixed() {
    require(left() >= sizeof(T));
    T value;
    // Copied rather than cast, since fields follow each other without padding and may lie at an
    // unaligned address.
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::uint64_t varint() {
    std::uint64_t value = 0;
    // Shifts run from 0 to 63, so a number has at most ten bytes; if the tenth still announces
    // another, the input is corrupt.
    for (int shift = 0; shift < 64; shift += 7) {
      require(at_ != end_);
      const auto byte = static_cast<std::uint8_t>(*at_++);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    throw Corrupt{};
  }
  std::string_view text() {
    const std::uint64_t size = varint();
    // Compared with what is left, not added to at_, so that a huge size cannot overflow the
    // pointer. The view returned points into the input.
    require(size <= left());
    const std::string_view value(at_, size);
    at_ += size;
    return value;
  }
  RecordKey key() {
    require(left() >= 16);
    RecordKey key;
    std::memcpy(key.data(), at_, 16);
    at_ += 16;
    return key;
  }
  // A count of items of at least `smallest` bytes each, so that a huge count
  // fails here rather than in an allocation.
  std::size_t count(std::size_t smallest) {
    const std::uint64_t value = varint();
    // With 100 bytes left and items of at least 2 bytes, a count above 50 cannot be true.
    require(value <= left() / smallest);
    return static_cast<std::size_t>(value);
  }

 private:
  const char* at_;
  const char* end_;
};

void write_time(Writer& out, const FileTime& time) {
  out.fixed(time.seconds);
  out.fixed(time.nanoseconds);
}

FileTime read_time(Reader& in) {
  // Braces evaluate their items from left to right, so the seconds are read first, as they were
  // written. Arguments in parentheses would have no fixed order.
  FileTime time{in.fixed<std::int64_t>(), in.fixed<std::int32_t>()};
  require(time.nanoseconds >= 0 && time.nanoseconds < 1'000'000'000);
  return time;
}

void write_entry(Writer& out, const UsageEntry& entry) {
  out.fixed(static_cast<std::int64_t>(entry.timestamp.utc.time_since_epoch().count()));
  out.fixed(static_cast<std::int16_t>(entry.timestamp.offset.count()));
  out.fixed(static_cast<std::uint8_t>(entry.model.id()));
  out.varint(static_cast<std::uint64_t>(entry.tokens.input_tokens));
  out.varint(static_cast<std::uint64_t>(entry.tokens.output_tokens));
  out.varint(static_cast<std::uint64_t>(entry.tokens.cache_read_tokens));
  out.varint(static_cast<std::uint64_t>(entry.tokens.cache_write_tokens));
  // The flags go out before the optional fields and tell read_entry which of them follow; an
  // absent field takes no bytes.
  const std::uint8_t flags = (entry.cost_usd ? kHasCost : 0) |
                             (entry.request_id ? kHasRequestId : 0) |
                             (entry.message_id ? kHasMessageId : 0);
  out.fixed(flags);
  if (entry.cost_usd) out.fixed(*entry.cost_usd);
  if (entry.request_id) out.text(*entry.request_id);
  if (entry.message_id) out.text(*entry.message_id);
}

std::int64_t read_token_count(Reader& in) {
  const std::uint64_t value = in.varint();
  // Checked while still unsigned: a value above the signed range would turn negative in the cast
  // and could then pass an upper limit.
  require(value <= static_cast<std::uint64_t>(MAX_TOKEN_COUNT));
  return static_cast<std::int64_t>(value);
}

UsageEntry read_entry(Reader& in) {
  UsageEntry entry;
  const auto micros = in.fixed<std::int64_t>();
  // Checked before the Instant is built, so that later date arithmetic only meets years 1 to 9999.
  require(micros >= kEarliestMicros && micros <= kLatestMicros);
  const auto offset = in.fixed<std::int16_t>();
  require(offset >= -kLargestOffset && offset <= kLargestOffset);
  entry.timestamp = Instant{UtcTime{Microseconds{micros}}, std::chrono::minutes{offset}};
  const auto model = in.fixed<std::uint8_t>();
  // Accepts ids up to UNKNOWN, so UNKNOWN has to stay the highest one; a model numbered after it
  // would make the cache unreadable.
  require(model <= ModelType::UNKNOWN);
  entry.model = ModelType(static_cast<ModelType::Id>(model));
  entry.tokens.input_tokens = read_token_count(in);
  entry.tokens.output_tokens = read_token_count(in);
  entry.tokens.cache_read_tokens = read_token_count(in);
  entry.tokens.cache_write_tokens = read_token_count(in);
  const auto flags = in.fixed<std::uint8_t>();
  // The three flags add up to 7, so a larger value has a bit that no writer sets.
  require(flags <= (kHasCost | kHasRequestId | kHasMessageId));
  if (flags & kHasCost) {
    entry.cost_usd = in.fixed<double>();
    // A NaN or an infinity would spread to each sum the cost is added to.
    require(std::isfinite(*entry.cost_usd));
  }
  if (flags & kHasRequestId) entry.request_id = std::string(in.text());
  if (flags & kHasMessageId) entry.message_id = std::string(in.text());
  return entry;
}

// Writes the fixed part, then the lines, then the entries. Entries carry no line number: the n-th
// entry belongs to the n-th line of kind ENTRY, which read_memory checks by comparing the counts.
void write_memory(Writer& out, const FileMemory& memory) {
  const FileIdentity& identity = memory.identity;
  out.fixed(identity.device);
  out.fixed(identity.inode);
  out.fixed(identity.size);
  write_time(out, identity.modified);
  write_time(out, identity.changed);
  out.fixed(memory.resume_offset);
  out.fixed(memory.resume_line);
  out.key(memory.head_check);
  out.key(memory.tail_check);
  out.fixed(static_cast<std::uint8_t>(memory.failed));
  out.text(memory.failure);
  out.varint(memory.finished_lines);
  out.varint(memory.finished_entries);
  out.varint(memory.lines.size());
  // Line numbers rise, so the steps between them are small.
  std::int64_t previous = 0;
  for (const LineMemory& line : memory.lines) {
    out.fixed(static_cast<std::uint8_t>(line.kind));
    out.varint(static_cast<std::uint64_t>(line.line_number - previous));
    previous = line.line_number;
    // A LINE_ERROR line has no record key, so none is stored and read_memory must not expect one.
    if (line.kind != LineMemory::Kind::LINE_ERROR) out.key(line.key);
  }
  out.varint(memory.entries.size());
  for (const UsageEntry& entry : memory.entries) write_entry(out, entry);
}

// The smallest encodings of a line and an entry, for bounding counts.
constexpr std::size_t kSmallestLine = 2;
// Timestamp 8, offset 2, model 1, four token counts of at least 1 each and the flags 1: 16 bytes.
// It must not exceed the true minimum, or valid counts would be refused.
constexpr std::size_t kSmallestEntry = 8 + 2 + 1 + 4 + 1;

FileMemory read_memory(Reader& in) {
  FileMemory memory;
  FileIdentity& identity = memory.identity;
  identity.device = in.fixed<std::uint64_t>();
  identity.inode = in.fixed<std::uint64_t>();
  identity.size = in.fixed<std::uint64_t>();
  identity.modified = read_time(in);
  identity.changed = read_time(in);
  memory.resume_offset = in.fixed<std::uint64_t>();
  memory.resume_line = in.fixed<std::int64_t>();
  memory.head_check = in.key();
  memory.tail_check = in.key();
  const auto failed = in.fixed<std::uint8_t>();
  require(failed <= 1);
  memory.failed = failed == 1;
  memory.failure = std::string(in.text());
  // A failed memory is never resumed; its identity may be cleared.
  require(memory.failed || memory.resume_offset <= identity.size);
  require(memory.resume_line >= 0);
  const std::uint64_t finished_lines = in.varint();
  const std::uint64_t finished_entries = in.varint();

  memory.lines.resize(in.count(kSmallestLine));
  std::int64_t line_number = 0;
  std::size_t entry_lines = 0;
  std::size_t finished_entry_lines = 0;
  for (std::size_t i = 0; i < memory.lines.size(); ++i) {
    LineMemory& line = memory.lines[i];
    const auto kind = in.fixed<std::uint8_t>();
    // LINE_ERROR has to stay the last Kind, as anything above it is refused.
    require(kind <= static_cast<std::uint8_t>(LineMemory::Kind::LINE_ERROR));
    line.kind = static_cast<LineMemory::Kind>(kind);
    const std::uint64_t step = in.varint();
    // Tested against the room left below INT64_MAX, since the addition itself could overflow a
    // signed number.
    require(step <= static_cast<std::uint64_t>(INT64_MAX - line_number));
    line_number += static_cast<std::int64_t>(step);
    line.line_number = line_number;
    if (line.kind != LineMemory::Kind::LINE_ERROR) line.key = in.key();
    if (line.kind == LineMemory::Kind::ENTRY) {
      ++entry_lines;
      // Counts the entries that belong to the finished lines, to compare with the stored figure
      // after the loop.
      if (i < finished_lines) ++finished_entry_lines;
    }
  }
  // The reader takes one entry per ENTRY line and cuts both lists back to
  // their finished parts: these must agree, or it would read past the end.
  require(finished_lines <= memory.lines.size());
  require(finished_entries == finished_entry_lines);
  memory.finished_lines = static_cast<std::size_t>(finished_lines);
  memory.finished_entries = static_cast<std::size_t>(finished_entries);

  const std::size_t entries = in.count(kSmallestEntry);
  // Replaying takes the next entry at each ENTRY line without a bounds check, so the two numbers
  // must be equal.
  require(entries == entry_lines);
  memory.entries.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) memory.entries.push_back(read_entry(in));
  return memory;
}

}  // namespace

std::string encode_parse_cache(
    std::string_view claude_path,
    const std::vector<std::pair<std::string, const FileMemory*>>& files) {
  // Leaves room for the header, which can only be filled in once the body's length and checksum
  // are known.
  std::string bytes(kHeaderSize, '\0');
  Writer out(bytes);
  out.text(claude_path);
  out.varint(files.size());
  for (const auto& [path, memory] : files) {
    out.text(path);
    write_memory(out, *memory);
  }

  // Taken after the last append, because appending may move the string's storage and leave the
  // view dangling.
  const std::string_view body = std::string_view(bytes).substr(kHeaderSize);
  const std::uint64_t body_size = body.size();
  const std::uint64_t sum = checksum(body);
  char* header = bytes.data();
  std::memcpy(header, kMagic, sizeof kMagic);
  header += sizeof kMagic;
  std::memcpy(header, &PARSE_CACHE_VERSION, 4);
  std::memcpy(header + 4, &kByteOrder, 4);
  // Offsets count from the end of the magic: version at 0, byte order at 4, body length at 8,
  // checksum at 16. decode_parse_cache reads them in this order.
  std::memcpy(header + 8, &body_size, 8);
  std::memcpy(header + 16, &sum, 8);
  return bytes;
}

std::optional<std::vector<CachedFile>> decode_parse_cache(std::string_view bytes,
                                                          std::string_view claude_path) {
  try {
    // Must come first: on shorter input the substr(kHeaderSize) below would throw
    // std::out_of_range, which the handler here does not catch.
    require(bytes.size() >= kHeaderSize);
    Reader header(bytes.substr(0, kHeaderSize));
    char magic[sizeof kMagic];
    for (char& c : magic) c = header.fixed<char>();
    require(std::memcmp(magic, kMagic, sizeof kMagic) == 0);
    require(header.fixed<std::uint32_t>() == PARSE_CACHE_VERSION);
    require(header.fixed<std::uint32_t>() == kByteOrder);
    const std::string_view body = bytes.substr(kHeaderSize);
    // The length is compared before the checksum, so a cut or extended body is refused without
    // being summed.
    require(header.fixed<std::uint64_t>() == body.size());
    require(header.fixed<std::uint64_t>() == checksum(body));

    Reader in(body);
    require(in.text() == claude_path);
    std::vector<CachedFile> files(in.count(1));
    // Holds views into `bytes`, which outlives it, so the paths are not copied a second time.
    std::unordered_set<std::string_view> paths;
    for (CachedFile& file : files) {
      const std::string_view path = in.text();
      // A path listed twice would let one memory silently replace the other in the reader's table.
      require(paths.insert(path).second);
      file.first = std::string(path);
      file.second = read_memory(in);
    }
    // Bytes left over mean that the body was not what the counts in it said.
    require(in.done());
    return files;
  } catch (const Corrupt&) {
    return std::nullopt;
  }
}

}  // namespace quarsmith
