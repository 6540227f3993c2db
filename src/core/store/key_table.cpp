#include "core/store/key_table.h"

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace quarsmith {

namespace {

void append_record(std::string& out, const KeyOrigin& origin) {
  out.append(reinterpret_cast<const char*>(origin.key.data()), origin.key.size());
  out.append(reinterpret_cast<const char*>(&origin.file), sizeof origin.file);
}

// memcmp orders the bytes of two keys as std::array's operator< does.
int compare_key(const char* record, const RecordKey& key) {
  return std::memcmp(record, key.data(), key.size());
}

}  // namespace

KeyTable::KeyTable(const std::vector<KeyOrigin>& origins) : count_(origins.size()) {
  storage_.reserve(origins.size() * RECORD_SIZE);
  for (const KeyOrigin& origin : origins) append_record(storage_, origin);
}

std::optional<KeyTable> KeyTable::adopt(std::string storage, std::size_t offset, std::size_t count,
                                        std::size_t file_count) {
  // The offset is tested first, since the subtraction would otherwise wrap, and dividing avoids an
  // overflow in count * RECORD_SIZE. With 50 bytes and offset 10, the 40 left hold two records, so
  // a count of 3 is refused.
  if (offset > storage.size() || count > (storage.size() - offset) / RECORD_SIZE) {
    return std::nullopt;
  }
  KeyTable table;
  table.storage_ = std::move(storage);
  table.offset_ = offset;
  table.count_ = count;
  const char* records = table.storage_.data() + offset;
  for (std::size_t i = 0; i < count; ++i) {
    const char* record = records + i * RECORD_SIZE;
    std::uint32_t file = 0;
    // Copied out because a record can start at an address not aligned for a 32-bit integer.
    std::memcpy(&file, record + 16, sizeof file);
    if (file >= file_count) return std::nullopt;
    // Looked up by halving, which needs them in order.
    if (i > 0 && std::memcmp(record - RECORD_SIZE, record, 16) >= 0) return std::nullopt;
  }
  return table;
}

std::string_view KeyTable::records_of(const std::vector<KeyOrigin>& origins) {
  static_assert(sizeof(KeyOrigin) == RECORD_SIZE && offsetof(KeyOrigin, file) == 16 &&
                std::is_trivially_copyable_v<KeyOrigin>);
  return {reinterpret_cast<const char*>(origins.data()), origins.size() * RECORD_SIZE};
}

// The index must be below size(); it is not checked here.
KeyOrigin KeyTable::at(std::size_t index) const {
  KeyOrigin origin;
  const char* record = storage_.data() + offset_ + index * RECORD_SIZE;
  std::memcpy(origin.key.data(), record, origin.key.size());
  std::memcpy(&origin.file, record + 16, sizeof origin.file);
  return origin;
}

std::vector<KeyOrigin> KeyTable::origins() const {
  std::vector<KeyOrigin> all;
  all.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) all.push_back(at(i));
  return all;
}

std::optional<std::uint32_t> KeyTable::find(const RecordKey& key) const {
  std::size_t low = 0;
  std::size_t high = count_;
  const char* records = storage_.data() + offset_;
  // If the table holds the key, it lies in [low, high); an empty range means it is absent.
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int order = compare_key(records + middle * RECORD_SIZE, key);
    if (order == 0) return at(middle).file;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return std::nullopt;
}

// Merging 15 and 25 into 10, 20, 30 copies 10, adds 15, copies 20, adds 25, then copies 30.
void KeyTable::merge(const std::vector<KeyOrigin>& origins) {
  if (origins.empty()) return;
  std::string merged;
  merged.reserve((count_ + origins.size()) * RECORD_SIZE);
  const char* records = storage_.data() + offset_;
  std::size_t next = 0;
  for (const KeyOrigin& origin : origins) {
    // The stored records before it go across in one piece.
    std::size_t end = next;
    // The search starts at the previous insertion point, not at 0, because the new keys ascend
    // too.
    std::size_t high = count_;
    while (end < high) {
      const std::size_t middle = end + (high - end) / 2;
      if (compare_key(records + middle * RECORD_SIZE, origin.key) < 0) {
        end = middle + 1;
      } else {
        high = middle;
      }
    }
    merged.append(records + next * RECORD_SIZE, (end - next) * RECORD_SIZE);
    append_record(merged, origin);
    next = end;
  }
  merged.append(records + next * RECORD_SIZE, (count_ - next) * RECORD_SIZE);
  // The old bytes are released here, so the last run has to be copied first, as records points
  // into them. The new buffer starts at its first record, hence the zero offset.
  storage_ = std::move(merged);
  offset_ = 0;
  count_ += origins.size();
}

}  // namespace quarsmith
