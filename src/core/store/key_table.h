#pragma once

// The record keys of the logs, each with the first file that holds it, kept
// sorted for lookups.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/read/record_key.h"

namespace quarsmith {

/// A record key and the position, in the file order, of the first file
/// that holds it.
struct KeyOrigin {
  RecordKey key{};
  std::uint32_t file = 0;

  friend bool operator==(const KeyOrigin&, const KeyOrigin&) = default;
};

/// The record keys a pass met, each once, with the first file of each,
/// sorted by key. Kept as the bytes the summary cache stores them in, so
/// that a run meeting a few new lines looks keys up and writes the table
/// back without taking it apart.
class KeyTable {
 public:
  /// Bytes per key: the key, then its file position in the machine's order.
  static constexpr std::size_t RECORD_SIZE = 16 + 4;

  KeyTable() = default;
  /// From `origins` sorted by key, each key once.
  explicit KeyTable(const std::vector<KeyOrigin>& origins);
  /// The bytes records() of KeyTable(origins) gives, read in place: a key
  /// origin in memory is already its record.
  static std::string_view records_of(const std::vector<KeyOrigin>& origins);
  /// The `count` records at `offset` of `storage`, when they lie within it,
  /// ascend strictly by key and name files below `file_count`.
  static std::optional<KeyTable> adopt(std::string storage, std::size_t offset, std::size_t count,
                                       std::size_t file_count);

  std::size_t size() const { return count_; }
  KeyOrigin at(std::size_t index) const;
  /// Every record, in order.
  std::vector<KeyOrigin> origins() const;
  /// The first file of `key`, when the table holds it.
  std::optional<std::uint32_t> find(const RecordKey& key) const;
  /// Adds `origins`, sorted by key, none of which the table holds.
  void merge(const std::vector<KeyOrigin>& origins);
  /// The records, as stored.
  std::string_view records() const {
    return std::string_view(storage_).substr(offset_, count_ * RECORD_SIZE);
  }

  friend bool operator==(const KeyTable& a, const KeyTable& b) {
    return a.records() == b.records();
  }

 private:
  std::string storage_;
  std::size_t offset_ = 0;
  std::size_t count_ = 0;
};

}  // namespace quarsmith
