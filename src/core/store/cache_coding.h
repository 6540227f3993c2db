#pragma once

// The byte layout shared by the program's cache files: a header that tells a
// whole, intact file of the expected kind and version from anything else,
// and the coding of numbers, texts, keys and usage entries in the body.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/read/log_line.h"
#include "core/read/record_key.h"
#include "core/read/resume_point.h"
#include "models/instant.h"
#include "models/usage.h"
#include "utils/paths.h"

namespace quarsmith {

/// Thrown inside decoding only; the decoders turn it into "no cache".
struct CorruptCache {};

/// Throws CorruptCache unless `condition` holds.
inline void require_intact(bool condition) {
  if (!condition) throw CorruptCache{};
}

/// Eight bytes that name the kind of cache file.
using CacheMagic = std::array<char, 8>;

/// Header bytes before the body: magic, version, byte order, body length,
/// checksum.
inline constexpr std::size_t CACHE_HEADER_SIZE = 8 + 4 + 4 + 8 + 8;

/// A 64-bit checksum over 8-byte words: quick enough to check a large cache
/// in a few milliseconds, and any truncation or changed byte alters it. Not a
/// defence against a forger, who would need the user's own rights anyway.
std::uint64_t cache_checksum(std::string_view bytes);

/// The checksum of a body that is made, or read, a piece at a time: the
/// same mixing as cache_checksum, with the body's length folded in at the
/// end rather than first, so that neither side needs the length up front.
/// The value depends on the bytes alone, however they were split.
class StreamChecksum {
 public:
  void add(std::string_view bytes);
  /// Of all the bytes added so far.
  std::uint64_t value() const;
  std::uint64_t size() const { return size_; }

 private:
  void stride(const char* bytes);

  std::uint64_t lanes_[4] = {0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL, 0xA4093822299F31D0ULL,
                             0x082EFA98EC4E6C89ULL};
  char pending_[32] = {};
  std::size_t pending_size_ = 0;
  std::uint64_t size_ = 0;
};

/// What a header claims of the body after it.
struct CacheHeader {
  std::uint64_t body_size = 0;
  std::uint64_t checksum = 0;
};

/// The header of a body of `body_size` bytes with `checksum`.
std::string cache_header(const CacheMagic& magic, std::uint32_t version, const CacheHeader& claims);
/// What the header at the start of `bytes` claims, when it names `magic`,
/// `version` and this machine's byte order; throws CorruptCache otherwise.
/// The caller checks the body against the claims.
CacheHeader read_cache_header(std::string_view bytes, const CacheMagic& magic,
                              std::uint32_t version);

/// How many bytes, header and body, the header at the start of `bytes`
/// claims for its cache; throws CorruptCache when `bytes` are shorter than
/// a header. Lets one file hold caches one after the other.
std::uint64_t cache_extent(std::string_view bytes);
/// The checksum the header at the start of `bytes` gives its body.
std::uint64_t cache_header_checksum(std::string_view bytes);

/// Room for the header at the start of a cache's bytes; the body follows.
inline std::string start_cache_bytes() {
  return std::string(CACHE_HEADER_SIZE, '\0');
}
/// Fills in the header at `start` of `bytes` (room that start_cache_bytes
/// gives, or as many zero bytes appended) for the body after it, up to the
/// end.
void finish_cache_bytes(std::string& bytes, std::size_t start, const CacheMagic& magic,
                        std::uint32_t version);
/// The body of `bytes` when their header names `magic` and `version`, this
/// machine's byte order, and the body's exact length and checksum; throws
/// CorruptCache otherwise.
std::string_view cache_body(std::string_view bytes, const CacheMagic& magic, std::uint32_t version);

/// Appends values to a cache body. The cache lives on the machine that wrote
/// it, so numbers are stored in the machine's own byte order.
class CacheWriter {
 public:
  explicit CacheWriter(std::string& out) : out_(out) {}

  template <typename T>
  void fixed(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    out_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void varint(std::uint64_t value);
  void text(std::string_view value) {
    varint(value.size());
    out_.append(value);
  }
  void key(const RecordKey& key) { out_.append(reinterpret_cast<const char*>(key.data()), 16); }
  void time(const FileTime& time);
  void utc(UtcTime time) { fixed(static_cast<std::int64_t>(time.time_since_epoch().count())); }
  void instant(const Instant& instant);
  void identity(const FileIdentity& identity);
  void resume_point(const ResumePoint& point);
  void entry(const UsageEntry& entry);
  /// A line's details, its model name and folder as places in the memory's
  /// table of texts, counted from 1 (0 for none).
  void details(const ResponseDetails& details, std::uint64_t model, std::uint64_t cwd);

 private:
  std::string& out_;
};

/// Takes values from a cache body, checking each against the bytes left and
/// the range the program can use; throws CorruptCache where one fails.
class CacheReader {
 public:
  explicit CacheReader(std::string_view bytes)
      : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  std::size_t left() const { return static_cast<std::size_t>(end_ - at_); }
  bool done() const { return at_ == end_; }

  template <typename T>
  T fixed() {
    require_intact(left() >= sizeof(T));
    T value;
    std::memcpy(&value, at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::uint64_t varint();
  std::string_view text() {
    const std::uint64_t size = varint();
    require_intact(size <= left());
    const std::string_view value(at_, size);
    at_ += size;
    return value;
  }
  /// The next `size` bytes as they stand.
  std::string_view raw(std::size_t size) {
    require_intact(size <= left());
    const std::string_view value(at_, size);
    at_ += size;
    return value;
  }
  RecordKey key() {
    RecordKey key;
    std::memcpy(key.data(), raw(16).data(), 16);
    return key;
  }
  /// A count of items of at least `smallest` bytes each, so that a huge
  /// count fails here rather than in an allocation.
  std::size_t count(std::size_t smallest) {
    const std::uint64_t value = varint();
    require_intact(value <= left() / smallest);
    return static_cast<std::size_t>(value);
  }
  FileTime time();
  /// An instant within the years the program can show.
  UtcTime utc();
  Instant instant();
  FileIdentity identity();
  /// A resume point within the file it names.
  ResumePoint resume_point();
  UsageEntry entry();
  /// A line's details, naming texts of `texts` (counted from 1).
  ResponseDetails details(const std::vector<SharedText>& texts);

 private:
  const char* at_;
  const char* end_;
};

/// The fewest bytes a line's details take, for bounding counts.
inline constexpr std::size_t SMALLEST_CACHED_DETAILS = 1;

/// The fewest bytes an entry takes, for bounding counts.
inline constexpr std::size_t SMALLEST_CACHED_ENTRY = 8 + 2 + 1 + 4 + 1;

}  // namespace quarsmith
