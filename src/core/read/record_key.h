#pragma once

// The key that tells one usage record from another across files and lines.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarsmith {

/// The MD5 digest of a usage record's key text. Kept as 16 bytes rather than
/// hexadecimal text, since a pass holds one per distinct record.
using RecordKey = std::array<std::uint8_t, 16>;

/// An MD5 hasher (RFC 1321). Holds nothing between digests; kept as an
/// object so that callers hand one hasher down their pass.
class Md5 {
 public:
  /// The digest of `text`'s bytes.
  RecordKey digest(std::string_view text);
};

/// The digest of `key_text`, with a hasher made for the call.
RecordKey record_key(std::string_view key_text);

/// 32 lower-case hexadecimal digits.
std::string to_hex(const RecordKey& key);

/// The set of record keys met in one reading pass: open addressing over a flat
/// table of digests, so memory is about 16 bytes per slot with no per-key
/// allocation. MD5 output is uniform, so its first bytes serve as the hash.
class RecordKeySet {
 public:
  /// Adds `key`; true when it was not in the set yet.
  bool insert(const RecordKey& key);
  bool contains(const RecordKey& key) const;
  /// Starts fetching the memory that inserting `key` will look at, so that
  /// other work can go on meanwhile.
  void prefetch(const RecordKey& key) const;
  std::size_t size() const { return size_; }
  /// Forgets every key and gives the table's memory back.
  void clear();
  /// Forgets every key but keeps the table, for a set that is filled again
  /// with about as many keys.
  void reset();
  /// Makes room for `count` keys in all at once, so that filling the set
  /// with a number known beforehand never moves the keys on the way.
  void reserve(std::size_t count);

 private:
  std::size_t find_slot(const RecordKey& key) const;
  void grow();
  void rehash(std::size_t slots);

  std::vector<RecordKey> slots_;  // the all-zero digest marks a free slot
  std::size_t size_ = 0;
  bool has_zero_key_ = false;  // the all-zero digest itself, kept aside
};

/// The same set in a fixed number of parts chosen by a key's last byte, so
/// that the parts can be filled side by side, each by one thread.
class ShardedKeySet {
 public:
  static constexpr std::size_t SHARDS = 16;
  static std::size_t shard_of(const RecordKey& key) { return key[15] % SHARDS; }

  bool insert(const RecordKey& key) { return shards_[shard_of(key)].insert(key); }
  /// The part of the keys whose shard_of is `shard`.
  RecordKeySet& shard(std::size_t shard) { return shards_[shard]; }
  /// As RecordKeySet's, for every part.
  void reset() {
    for (RecordKeySet& shard : shards_) shard.reset();
  }
  /// As RecordKeySet's, for every part.
  void clear() {
    for (RecordKeySet& shard : shards_) shard.clear();
  }
  /// Room for about `count` keys in all, spread evenly with some to spare.
  void reserve(std::size_t count) {
    for (RecordKeySet& shard : shards_) shard.reserve(count / SHARDS + count / (SHARDS * 8) + 16);
  }

 private:
  std::array<RecordKeySet, SHARDS> shards_;
};

}  // namespace quarsmith
