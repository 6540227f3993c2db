#include "core/store/cache_coding.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quarsmith {

namespace {

// Written as a number, so a cache from a machine of the other byte order
// fails on it.
constexpr std::uint32_t kByteOrder = 0x01020304;

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
// Instants the program can show: the years 1 to 9999.
constexpr std::int64_t kEarliestMicros = -62'135'596'800 * kMicrosPerSecond;
// The large number is the first second of year 10000, so one microsecond less is the last instant
// allowed.
constexpr std::int64_t kLatestMicros = 253'402'300'800 * kMicrosPerSecond - 1;
// In minutes, 1439: an offset has to stay under a full day on either side of UTC.
constexpr int kLargestOffset = 23 * 60 + 59;

// Bits of an entry's flag byte.
constexpr std::uint8_t kHasCost = 1;
constexpr std::uint8_t kHasRequestId = 2;
constexpr std::uint8_t kHasMessageId = 4;
// Bits of a line's details' flag byte.
constexpr std::uint8_t kHasResponseKey = 1;
constexpr std::uint8_t kHasModelName = 2;
constexpr std::uint8_t kHasCwd = 4;
constexpr std::uint8_t kHasCacheWrite1h = 8;
constexpr std::uint8_t kFastSpeed = 16;
constexpr std::uint8_t kUsInference = 32;
constexpr std::uint8_t kAllDetails = 63;

std::int64_t read_token_count(CacheReader& in) {
  const std::uint64_t value = in.varint();
  // Compared while still unsigned, so the cast below cannot turn a huge value negative. A count of
  // -1 would have been written as 2^64 - 1 and fails here.
  require_intact(value <= static_cast<std::uint64_t>(MAX_TOKEN_COUNT));
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::uint64_t cache_checksum(std::string_view bytes) {
  // Four lanes over 32-byte strides, so that the multiplications of one
  // stride do not wait for each other; then the lanes and the rest fold
  // into one.
  constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ULL;
  // The size goes into the start value because the tail is padded with zeros: without it, a body
  // and the same body plus a zero byte could get equal sums.
  std::uint64_t lanes[4] = {0x243F6A8885A308D3ULL ^ bytes.size(), 0x13198A2E03707344ULL,
                            0xA4093822299F31D0ULL, 0x082EFA98EC4E6C89ULL};
  std::size_t i = 0;
  // For 77 bytes, two strides cover 64, the word loop below takes 8 more and the tail the last 5.
  for (; i + 32 <= bytes.size(); i += 32) {
    std::uint64_t words[4];
    std::memcpy(words, bytes.data() + i, sizeof words);
    for (int lane = 0; lane < 4; ++lane) {
      // Xor, multiplication by an odd number and rotation can each be undone, so a change to one
      // word always changes its lane.
      lanes[lane] = std::rotl((lanes[lane] ^ words[lane]) * kPrime, 29);
    }
  }
  std::uint64_t hash = lanes[0];
  for (int lane = 1; lane < 4; ++lane) hash = std::rotl((hash ^ lanes[lane]) * kPrime, 29);
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, 8);
    hash = std::rotl((hash ^ word) * kPrime, 29);
  }
  // Zero to seven bytes remain; the rest of the word stays zero.
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  hash = (hash ^ tail) * kPrime;
  // Multiplication carries upwards only, so the high half is folded down to reach the low bits as
  // well.
  hash ^= hash >> 32;
  return hash * kPrime;
}

void StreamChecksum::stride(const char* bytes) {
  constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ULL;
  std::uint64_t words[4];
  std::memcpy(words, bytes, sizeof words);
  for (int lane = 0; lane < 4; ++lane) {
    lanes_[lane] = std::rotl((lanes_[lane] ^ words[lane]) * kPrime, 29);
  }
}

void StreamChecksum::add(std::string_view bytes) {
  size_ += bytes.size();
  if (pending_size_ > 0) {
    const std::size_t taken = std::min(bytes.size(), sizeof pending_ - pending_size_);
    std::memcpy(pending_ + pending_size_, bytes.data(), taken);
    pending_size_ += taken;
    bytes.remove_prefix(taken);
    if (pending_size_ < sizeof pending_) return;
    stride(pending_);
    pending_size_ = 0;
  }
  for (; bytes.size() >= sizeof pending_; bytes.remove_prefix(sizeof pending_)) {
    stride(bytes.data());
  }
  std::memcpy(pending_, bytes.data(), bytes.size());
  pending_size_ = bytes.size();
}

std::uint64_t StreamChecksum::value() const {
  constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ULL;
  std::uint64_t hash = lanes_[0];
  for (int lane = 1; lane < 4; ++lane) hash = std::rotl((hash ^ lanes_[lane]) * kPrime, 29);
  std::size_t i = 0;
  for (; i + 8 <= pending_size_; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, pending_ + i, 8);
    hash = std::rotl((hash ^ word) * kPrime, 29);
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, pending_ + i, pending_size_ - i);
  // The length last: a body cut at a stride's end still sums differently.
  hash = std::rotl((hash ^ tail) * kPrime, 29);
  hash = (hash ^ size_) * kPrime;
  hash ^= hash >> 32;
  return hash * kPrime;
}

std::string cache_header(const CacheMagic& magic, std::uint32_t version,
                         const CacheHeader& claims) {
  std::string header(CACHE_HEADER_SIZE, '\0');
  char* at = header.data();
  std::memcpy(at, magic.data(), magic.size());
  at += magic.size();
  std::memcpy(at, &version, 4);
  std::memcpy(at + 4, &kByteOrder, 4);
  std::memcpy(at + 8, &claims.body_size, 8);
  std::memcpy(at + 16, &claims.checksum, 8);
  return header;
}

CacheHeader read_cache_header(std::string_view bytes, const CacheMagic& magic,
                              std::uint32_t version) {
  require_intact(bytes.size() >= CACHE_HEADER_SIZE);
  CacheReader header(bytes.substr(0, CACHE_HEADER_SIZE));
  require_intact(header.raw(magic.size()) == std::string_view(magic.data(), magic.size()));
  require_intact(header.fixed<std::uint32_t>() == version);
  require_intact(header.fixed<std::uint32_t>() == kByteOrder);
  CacheHeader claims;
  claims.body_size = header.fixed<std::uint64_t>();
  claims.checksum = header.fixed<std::uint64_t>();
  return claims;
}

std::uint64_t cache_extent(std::string_view bytes) {
  require_intact(bytes.size() >= CACHE_HEADER_SIZE);
  std::uint64_t body_size = 0;
  // The length follows 8 bytes of magic, 4 of version and 4 of byte order.
  std::memcpy(&body_size, bytes.data() + 16, 8);
  // Keeps the sum below from wrapping round to a small extent. The result is only the header's
  // claim and can exceed `bytes`, so a caller has to compare the two.
  require_intact(body_size <= UINT64_MAX - CACHE_HEADER_SIZE);
  return CACHE_HEADER_SIZE + body_size;
}

std::uint64_t cache_header_checksum(std::string_view bytes) {
  require_intact(bytes.size() >= CACHE_HEADER_SIZE);
  std::uint64_t sum = 0;
  std::memcpy(&sum, bytes.data() + 24, 8);
  return sum;
}

void finish_cache_bytes(std::string& bytes, std::size_t start, const CacheMagic& magic,
                        std::uint32_t version) {
  const std::string_view body = std::string_view(bytes).substr(start + CACHE_HEADER_SIZE);
  const std::string header = cache_header(magic, version, {body.size(), cache_checksum(body)});
  std::memcpy(bytes.data() + start, header.data(), header.size());
}

std::string_view cache_body(std::string_view bytes, const CacheMagic& magic,
                            std::uint32_t version) {
  const CacheHeader claims = read_cache_header(bytes, magic, version);
  const std::string_view body = bytes.substr(CACHE_HEADER_SIZE);
  require_intact(claims.body_size == body.size());
  require_intact(claims.checksum == cache_checksum(body));
  return body;
}

void CacheWriter::varint(std::uint64_t value) {
  while (value >= 0x80) {
    // Seven bits a byte, lowest first, with the top bit meaning that more follow. 300 becomes 0xAC
    // 0x02: the low seven bits with the mark, then 300 >> 7 = 2.
    out_.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out_.push_back(static_cast<char>(value));
}

void CacheWriter::time(const FileTime& time) {
  // The fields go out one by one, so no struct padding reaches the file. Their widths come from
  // the member types and have to match the reader's 64 and 32 bits.
  fixed(time.seconds);
  fixed(time.nanoseconds);
}

void CacheWriter::instant(const Instant& instant) {
  utc(instant.utc);
  fixed(static_cast<std::int16_t>(instant.offset.count()));
}

void CacheWriter::identity(const FileIdentity& identity) {
  fixed(identity.device);
  fixed(identity.inode);
  fixed(identity.size);
  time(identity.modified);
  time(identity.changed);
}

void CacheWriter::resume_point(const ResumePoint& point) {
  identity(point.identity);
  fixed(point.resume_offset);
  fixed(point.resume_line);
  key(point.head_check);
  key(point.tail_check);
}

void CacheWriter::entry(const UsageEntry& entry) {
  instant(entry.timestamp);
  // The numeric id is stored, so renumbering the models changes what existing caches mean unless
  // the version changes too.
  fixed(static_cast<std::uint8_t>(entry.model.id()));
  varint(static_cast<std::uint64_t>(entry.tokens.input_tokens));
  varint(static_cast<std::uint64_t>(entry.tokens.output_tokens));
  varint(static_cast<std::uint64_t>(entry.tokens.cache_read_tokens));
  varint(static_cast<std::uint64_t>(entry.tokens.cache_write_tokens));
  // A flag records presence, not content: an empty request id is written as a set flag and length
  // 0, and differs from none.
  const std::uint8_t flags = (entry.cost_usd ? kHasCost : 0) |
                             (entry.request_id ? kHasRequestId : 0) |
                             (entry.message_id ? kHasMessageId : 0);
  fixed(flags);
  if (entry.cost_usd) fixed(*entry.cost_usd);
  if (entry.request_id) text(*entry.request_id);
  if (entry.message_id) text(*entry.message_id);
}

void CacheWriter::details(const ResponseDetails& details, std::uint64_t model, std::uint64_t cwd) {
  const bool has_key = details.response_key != std::array<std::uint8_t, 16>{};
  const std::uint8_t flags =
      (has_key ? kHasResponseKey : 0) | (model != 0 ? kHasModelName : 0) |
      (cwd != 0 ? kHasCwd : 0) | (details.cache_write_1h_tokens != 0 ? kHasCacheWrite1h : 0) |
      (details.fast_speed ? kFastSpeed : 0) | (details.us_inference ? kUsInference : 0);
  fixed(flags);
  if (has_key) key(details.response_key);
  if (model != 0) varint(model);
  if (cwd != 0) varint(cwd);
  if (details.cache_write_1h_tokens != 0) {
    varint(static_cast<std::uint64_t>(details.cache_write_1h_tokens));
  }
}

std::uint64_t CacheReader::varint() {
  std::uint64_t value = 0;
  // Shifts 0 to 63 allow ten bytes, enough for 64 bits; a tenth byte that still announces another
  // is corrupt.
  for (int shift = 0; shift < 64; shift += 7) {
    require_intact(at_ != end_);
    const auto byte = static_cast<std::uint8_t>(*at_++);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  throw CorruptCache{};
}

ResponseDetails CacheReader::details(const std::vector<SharedText>& texts) {
  ResponseDetails details;
  const auto flags = fixed<std::uint8_t>();
  require_intact(flags <= kAllDetails);
  if (flags & kHasResponseKey) {
    details.response_key = key();
    require_intact(details.response_key != std::array<std::uint8_t, 16>{});
  }
  const auto text_at = [&] {
    const std::uint64_t index = varint();
    require_intact(index >= 1 && index <= texts.size());
    return texts[index - 1];
  };
  if (flags & kHasModelName) details.model_name = text_at();
  if (flags & kHasCwd) details.cwd = text_at();
  if (flags & kHasCacheWrite1h) {
    details.cache_write_1h_tokens = read_token_count(*this);
    require_intact(details.cache_write_1h_tokens != 0);
  }
  details.fast_speed = (flags & kFastSpeed) != 0;
  details.us_inference = (flags & kUsInference) != 0;
  return details;
}

FileTime CacheReader::time() {
  // Braces evaluate left to right, so the seconds are read first; as function arguments the order
  // would be open.
  const FileTime time{fixed<std::int64_t>(), fixed<std::int32_t>()};
  require_intact(time.nanoseconds >= 0 && time.nanoseconds < 1'000'000'000);
  return time;
}

UtcTime CacheReader::utc() {
  const auto micros = fixed<std::int64_t>();
  require_intact(micros >= kEarliestMicros && micros <= kLatestMicros);
  return UtcTime{Microseconds{micros}};
}

Instant CacheReader::instant() {
  const UtcTime time = utc();
  const auto offset = fixed<std::int16_t>();
  require_intact(offset >= -kLargestOffset && offset <= kLargestOffset);
  return Instant{time, std::chrono::minutes{offset}};
}

FileIdentity CacheReader::identity() {
  FileIdentity identity;
  identity.device = fixed<std::uint64_t>();
  identity.inode = fixed<std::uint64_t>();
  identity.size = fixed<std::uint64_t>();
  identity.modified = time();
  identity.changed = time();
  return identity;
}

ResumePoint CacheReader::resume_point() {
  ResumePoint point;
  point.identity = identity();
  point.resume_offset = fixed<std::uint64_t>();
  point.resume_line = fixed<std::int64_t>();
  point.head_check = key();
  point.tail_check = key();
  require_intact(point.resume_line >= 0);
  return point;
}

UsageEntry CacheReader::entry() {
  UsageEntry entry;
  entry.timestamp = instant();
  const auto model = fixed<std::uint8_t>();
  require_intact(model <= ModelType::UNKNOWN);
  entry.model = ModelType(static_cast<ModelType::Id>(model));
  entry.tokens.input_tokens = read_token_count(*this);
  entry.tokens.output_tokens = read_token_count(*this);
  entry.tokens.cache_read_tokens = read_token_count(*this);
  entry.tokens.cache_write_tokens = read_token_count(*this);
  const auto flags = fixed<std::uint8_t>();
  require_intact(flags <= (kHasCost | kHasRequestId | kHasMessageId));
  if (flags & kHasCost) {
    const auto cost = fixed<double>();
    require_intact(std::isfinite(cost));
    entry.cost_usd = cost;
  }
  if (flags & kHasRequestId) entry.request_id = text();
  if (flags & kHasMessageId) entry.message_id = text();
  return entry;
}

}  // namespace quarsmith
