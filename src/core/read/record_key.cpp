#include "core/read/record_key.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quarsmith {

namespace {

constexpr RecordKey kZeroKey{};

std::size_t hash_of(const RecordKey& key) {
  std::uint64_t hash = 0;
  std::memcpy(&hash, key.data(), sizeof hash);
  return static_cast<std::size_t>(hash);
}

// Two 8-byte compares; the table probe is the hot spot of duplicate checks.
bool same(const RecordKey& a, const RecordKey& b) {
  std::uint64_t x[2], y[2];
  std::memcpy(x, a.data(), sizeof x);
  std::memcpy(y, b.data(), sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

}  // namespace

// MD5 as RFC 1321 has it, built in: here it names records and checks cache
// files and guards nothing, and a crypto library linked for it alone costs
// every start of the program more (loading and relocating it) than all the
// digests a status line takes.
namespace {

// Per-round shift amounts and the constants floor(abs(sin(i + 1)) * 2^32).
constexpr std::array<int, 64> kShift = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr std::array<std::uint32_t, 64> kSine = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

std::uint32_t load_le32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Folds one 64-byte block into `state`.
void md5_block(std::array<std::uint32_t, 4>& state, const unsigned char* block) {
  std::array<std::uint32_t, 16> words{};
  for (std::size_t i = 0; i < 16; ++i) words[i] = load_le32(block + 4 * i);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (std::size_t i = 0; i < 64; ++i) {
    std::uint32_t f = 0;
    std::size_t g = 0;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const std::uint32_t rotated = std::rotl(a + f + kSine[i] + words[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

RecordKey Md5::digest(std::string_view text) {
  std::array<std::uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t whole = text.size() - text.size() % 64;
  for (std::size_t offset = 0; offset < whole; offset += 64) md5_block(state, bytes + offset);
  // The rest, a 1 bit, zeros to 56 bytes past a block's start, then the
  // length in bits: one block or two.
  std::array<unsigned char, 128> tail{};
  const std::size_t rest = text.size() - whole;
  std::memcpy(tail.data(), bytes + whole, rest);
  tail[rest] = 0x80;
  const std::size_t tail_size = rest < 56 ? 64 : 128;
  std::uint64_t bits = static_cast<std::uint64_t>(text.size()) * 8;
  for (std::size_t i = 0; i < 8; ++i)
    tail[tail_size - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  md5_block(state, tail.data());
  if (tail_size == 128) md5_block(state, tail.data() + 64);
  RecordKey key{};
  for (std::size_t i = 0; i < 16; ++i)
    key[i] = static_cast<std::uint8_t>(state[i / 4] >> (8 * (i % 4)));
  return key;
}

RecordKey record_key(std::string_view key_text) {
  return Md5().digest(key_text);
}

std::string to_hex(const RecordKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(key.size() * 2);
  for (const std::uint8_t byte : key) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

std::size_t RecordKeySet::find_slot(const RecordKey& key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash_of(key) & mask;
  while (!same(slots_[slot], kZeroKey) && !same(slots_[slot], key)) slot = (slot + 1) & mask;
  return slot;
}

bool RecordKeySet::insert(const RecordKey& key) {
  if (key == kZeroKey) {
    if (has_zero_key_) return false;
    has_zero_key_ = true;
    ++size_;
    return true;
  }
  // Keep the table at most 70 % full so probe runs stay short.
  if ((size_ + 1) * 10 > slots_.size() * 7) grow();
  RecordKey& slot = slots_[find_slot(key)];
  if (same(slot, key)) return false;
  slot = key;
  ++size_;
  return true;
}

bool RecordKeySet::contains(const RecordKey& key) const {
  if (key == kZeroKey) return has_zero_key_;
  if (slots_.empty()) return false;
  return same(slots_[find_slot(key)], key);
}

void RecordKeySet::prefetch(const RecordKey& key) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[hash_of(key) & (slots_.size() - 1)]);
}

void RecordKeySet::clear() {
  std::vector<RecordKey>().swap(slots_);
  size_ = 0;
  has_zero_key_ = false;
}

void RecordKeySet::reset() {
  std::fill(slots_.begin(), slots_.end(), RecordKey{});
  size_ = 0;
  has_zero_key_ = false;
}

void RecordKeySet::reserve(std::size_t count) {
  std::size_t slots = slots_.empty() ? 1024 : slots_.size();
  while ((count + 1) * 10 > slots * 7) slots *= 2;
  if (slots != slots_.size()) rehash(slots);
}

void RecordKeySet::grow() {
  rehash(slots_.empty() ? 1024 : slots_.size() * 2);
}

void RecordKeySet::rehash(std::size_t slots) {
  std::vector<RecordKey> old(slots);
  old.swap(slots_);
  for (const RecordKey& key : old) {
    if (!same(key, kZeroKey)) slots_[find_slot(key)] = key;
  }
}

}  // namespace quarsmith
