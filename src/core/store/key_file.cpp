#include "core/store/key_file.h"

#include <algorithm>
#include <utility>

#include "core/store/cache_coding.h"

namespace quarsmith {

namespace {

constexpr CacheMagic kMagic = {'Q', 'S', 'M', 'S', 'K', 'E', 'Y', 'S'};
constexpr std::uint32_t kVersion = 1;

// Rounds up, so 2148 records make 3171 / 1024 = 3 blocks, and no records make none.
std::size_t block_count(std::uint64_t records) {
  return static_cast<std::size_t>((records + KEY_BLOCK_RECORDS - 1) / KEY_BLOCK_RECORDS);
}

}  // namespace

std::string encode_key_file(const KeyTable& keys) {
  std::string bytes = encode_key_file_head(keys.records());
  bytes.append(keys.records());
  return bytes;
}

std::string encode_key_file_head(std::string_view records) {
  const std::size_t size = records.size() / KeyTable::RECORD_SIZE;
  const std::size_t blocks = block_count(size);
  std::string bytes = start_cache_bytes();
  bytes.reserve(CACHE_HEADER_SIZE + 20 + blocks * 24);
  CacheWriter out(bytes);
  out.varint(size);
  out.varint(blocks);
  for (std::size_t block = 0; block < blocks; ++block) {
    const std::size_t first = block * KEY_BLOCK_RECORDS;
    const std::size_t count = std::min(KEY_BLOCK_RECORDS, size - first);
    RecordKey key{};
    std::memcpy(key.data(), records.data() + first * KeyTable::RECORD_SIZE, key.size());
    out.key(key);
    out.fixed(cache_checksum(
        records.substr(first * KeyTable::RECORD_SIZE, count * KeyTable::RECORD_SIZE)));
  }
  finish_cache_bytes(bytes, 0, kMagic, kVersion);
  return bytes;
}

std::uint64_t key_file_tag(std::string_view bytes) {
  try {
    return cache_header_checksum(bytes);
  } catch (const CorruptCache&) {
    return 0;
  }
}

std::optional<std::uint64_t> key_index_extent(std::string_view bytes) {
  try {
    return cache_extent(bytes);
  } catch (const CorruptCache&) {
    return std::nullopt;
  }
}

std::optional<std::size_t> KeyFileIndex::block_of(const RecordKey& key) const {
  // Finds the first block that starts after the key, then steps back one. With first keys 10, 20
  // and 30, both 20 and 25 give block 1, while 5 gives nothing.
  const auto after = std::upper_bound(first_keys.begin(), first_keys.end(), key);
  if (after == first_keys.begin()) return std::nullopt;
  return static_cast<std::size_t>(after - first_keys.begin()) - 1;
}

std::uint64_t KeyFileIndex::block_offset(std::size_t block) const {
  return records_at + block * KEY_BLOCK_RECORDS * KeyTable::RECORD_SIZE;
}

std::size_t KeyFileIndex::block_records(std::size_t block) const {
  // The last block may be short: of 2148 records, block 2 holds 2148 - 2048 = 100. A block past
  // the end could make the unsigned subtraction wrap.
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(KEY_BLOCK_RECORDS, count - block * KEY_BLOCK_RECORDS));
}

std::optional<KeyFileIndex> decode_key_index(std::string_view bytes, std::uint64_t tag) {
  try {
    const std::uint64_t extent = cache_extent(bytes);
    require_intact(extent <= bytes.size() && cache_header_checksum(bytes) == tag);
    CacheReader in(cache_body(bytes.substr(0, extent), kMagic, kVersion));
    KeyFileIndex index;
    index.records_at = extent;
    index.count = in.varint();
    const std::size_t blocks = in.count(16 + 8);
    // Offsets and block lengths are computed from the record count, so the two counts have to
    // agree.
    require_intact(blocks == block_count(index.count));
    index.first_keys.reserve(blocks);
    index.checksums.reserve(blocks);
    for (std::size_t block = 0; block < blocks; ++block) {
      index.first_keys.push_back(in.key());
      index.checksums.push_back(in.fixed<std::uint64_t>());
      // block_of searches by halving, which needs strictly ascending first keys.
      require_intact(block == 0 || index.first_keys[block - 1] < index.first_keys[block]);
    }
    require_intact(in.done());
    return index;
  } catch (const CorruptCache&) {
    return std::nullopt;
  }
}

std::optional<KeyTable> decode_key_block(std::string bytes, const KeyFileIndex& index,
                                         std::size_t block, std::size_t file_count) {
  const std::size_t records = index.block_records(block);
  if (bytes.size() != records * KeyTable::RECORD_SIZE ||
      cache_checksum(bytes) != index.checksums[block]) {
    return std::nullopt;
  }
  // Adopting also checks the order within the block, which the search in it depends on.
  std::optional<KeyTable> table = KeyTable::adopt(std::move(bytes), 0, records, file_count);
  if (!table || table->at(0).key != index.first_keys[block]) return std::nullopt;
  return table;
}

}  // namespace quarsmith
