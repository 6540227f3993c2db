#include "core/read/record_key.h"

// The MD5_* functions are marked deprecated in favour of EVP since OpenSSL 3;
// see Md5::Impl for why they are used all the same.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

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

// The digest functions of OpenSSL's own MD5 rather than its EVP interface:
// the first EVP fetch in a process loads the provider machinery, which
// costs a status line more than all the digests it takes (milliseconds
// against microseconds). MD5 here names records and checks cache files; it
// guards nothing, so no provider or setting of the system need have a say.
struct Md5::Impl {
  MD5_CTX context;
};

Md5::Md5() : impl_(std::make_unique<Impl>()) {}
Md5::~Md5() = default;
Md5::Md5(Md5&&) noexcept = default;
Md5& Md5::operator=(Md5&&) noexcept = default;

RecordKey Md5::digest(std::string_view text) {
  RecordKey key{};
  if (MD5_Init(&impl_->context) != 1 ||
      MD5_Update(&impl_->context, text.data(), text.size()) != 1 ||
      MD5_Final(key.data(), &impl_->context) != 1) {
    throw std::runtime_error("MD5 digest failed");
  }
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
