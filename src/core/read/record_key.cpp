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

// The four round functions of RFC 1321.
struct F {
  static std::uint32_t of(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (~x & z);
  }
};
struct G {
  static std::uint32_t of(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & z) | (y & ~z);
  }
};
struct H {
  static std::uint32_t of(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
};
struct I {
  static std::uint32_t of(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return y ^ (x | ~z);
  }
};

template <typename Round>
void step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t word,
          int shift, std::uint32_t constant) {
  a = b + std::rotl(a + Round::of(b, c, d) + word + constant, shift);
}

std::uint32_t load_le32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Folds one 64-byte block into `state`: the 64 steps written out, with the
// RFC's word order, shifts and constants (the integer parts of
// abs(sin(i + 1)) * 2^32), since the digest of every log line is on the
// reading pass's path.
void md5_block(std::array<std::uint32_t, 4>& state, const unsigned char* block) {
  std::array<std::uint32_t, 16> w{};
  for (std::size_t i = 0; i < 16; ++i) w[i] = load_le32(block + 4 * i);
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  step<F>(a, b, c, d, w[0], 7, 0xd76aa478);
  step<F>(d, a, b, c, w[1], 12, 0xe8c7b756);
  step<F>(c, d, a, b, w[2], 17, 0x242070db);
  step<F>(b, c, d, a, w[3], 22, 0xc1bdceee);
  step<F>(a, b, c, d, w[4], 7, 0xf57c0faf);
  step<F>(d, a, b, c, w[5], 12, 0x4787c62a);
  step<F>(c, d, a, b, w[6], 17, 0xa8304613);
  step<F>(b, c, d, a, w[7], 22, 0xfd469501);
  step<F>(a, b, c, d, w[8], 7, 0x698098d8);
  step<F>(d, a, b, c, w[9], 12, 0x8b44f7af);
  step<F>(c, d, a, b, w[10], 17, 0xffff5bb1);
  step<F>(b, c, d, a, w[11], 22, 0x895cd7be);
  step<F>(a, b, c, d, w[12], 7, 0x6b901122);
  step<F>(d, a, b, c, w[13], 12, 0xfd987193);
  step<F>(c, d, a, b, w[14], 17, 0xa679438e);
  step<F>(b, c, d, a, w[15], 22, 0x49b40821);
  step<G>(a, b, c, d, w[1], 5, 0xf61e2562);
  step<G>(d, a, b, c, w[6], 9, 0xc040b340);
  step<G>(c, d, a, b, w[11], 14, 0x265e5a51);
  step<G>(b, c, d, a, w[0], 20, 0xe9b6c7aa);
  step<G>(a, b, c, d, w[5], 5, 0xd62f105d);
  step<G>(d, a, b, c, w[10], 9, 0x02441453);
  step<G>(c, d, a, b, w[15], 14, 0xd8a1e681);
  step<G>(b, c, d, a, w[4], 20, 0xe7d3fbc8);
  step<G>(a, b, c, d, w[9], 5, 0x21e1cde6);
  step<G>(d, a, b, c, w[14], 9, 0xc33707d6);
  step<G>(c, d, a, b, w[3], 14, 0xf4d50d87);
  step<G>(b, c, d, a, w[8], 20, 0x455a14ed);
  step<G>(a, b, c, d, w[13], 5, 0xa9e3e905);
  step<G>(d, a, b, c, w[2], 9, 0xfcefa3f8);
  step<G>(c, d, a, b, w[7], 14, 0x676f02d9);
  step<G>(b, c, d, a, w[12], 20, 0x8d2a4c8a);
  step<H>(a, b, c, d, w[5], 4, 0xfffa3942);
  step<H>(d, a, b, c, w[8], 11, 0x8771f681);
  step<H>(c, d, a, b, w[11], 16, 0x6d9d6122);
  step<H>(b, c, d, a, w[14], 23, 0xfde5380c);
  step<H>(a, b, c, d, w[1], 4, 0xa4beea44);
  step<H>(d, a, b, c, w[4], 11, 0x4bdecfa9);
  step<H>(c, d, a, b, w[7], 16, 0xf6bb4b60);
  step<H>(b, c, d, a, w[10], 23, 0xbebfbc70);
  step<H>(a, b, c, d, w[13], 4, 0x289b7ec6);
  step<H>(d, a, b, c, w[0], 11, 0xeaa127fa);
  step<H>(c, d, a, b, w[3], 16, 0xd4ef3085);
  step<H>(b, c, d, a, w[6], 23, 0x04881d05);
  step<H>(a, b, c, d, w[9], 4, 0xd9d4d039);
  step<H>(d, a, b, c, w[12], 11, 0xe6db99e5);
  step<H>(c, d, a, b, w[15], 16, 0x1fa27cf8);
  step<H>(b, c, d, a, w[2], 23, 0xc4ac5665);
  step<I>(a, b, c, d, w[0], 6, 0xf4292244);
  step<I>(d, a, b, c, w[7], 10, 0x432aff97);
  step<I>(c, d, a, b, w[14], 15, 0xab9423a7);
  step<I>(b, c, d, a, w[5], 21, 0xfc93a039);
  step<I>(a, b, c, d, w[12], 6, 0x655b59c3);
  step<I>(d, a, b, c, w[3], 10, 0x8f0ccc92);
  step<I>(c, d, a, b, w[10], 15, 0xffeff47d);
  step<I>(b, c, d, a, w[1], 21, 0x85845dd1);
  step<I>(a, b, c, d, w[8], 6, 0x6fa87e4f);
  step<I>(d, a, b, c, w[15], 10, 0xfe2ce6e0);
  step<I>(c, d, a, b, w[6], 15, 0xa3014314);
  step<I>(b, c, d, a, w[13], 21, 0x4e0811a1);
  step<I>(a, b, c, d, w[4], 6, 0xf7537e82);
  step<I>(d, a, b, c, w[11], 10, 0xbd3af235);
  step<I>(c, d, a, b, w[2], 15, 0x2ad7d2bb);
  step<I>(b, c, d, a, w[9], 21, 0xeb86d391);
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
