#pragma once

// The layout of the summary's key file: an index, then the records of a
// KeyTable in blocks, each block with a checksum of its own in the index,
// so that a lookup reads and checks the index and one block rather than
// every key.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/read/record_key.h"
#include "core/store/key_table.h"

namespace quarsmith {

/// Records per block.
inline constexpr std::size_t KEY_BLOCK_RECORDS = 1024;

/// The bytes of a key file holding `keys`.
std::string encode_key_file(const KeyTable& keys);
/// The same without the records that end it: the head of the key file whose
/// records are `records` (a KeyTable's records()), which a writer puts after
/// it from where they lie rather than from a copy; its checksums cover them.
std::string encode_key_file_head(std::string_view records);

/// What names a key file in the snapshot that goes with it: the checksum of
/// its index, which holds the checksums of its blocks. 0 for bytes too short
/// to be one.
std::uint64_t key_file_tag(std::string_view bytes);

/// How many bytes from the start of a key file hold its index, as far as
/// its first `bytes` tell; nothing when they cannot be its start.
std::optional<std::uint64_t> key_index_extent(std::string_view bytes);

/// Where a key file's blocks lie and how to check them.
struct KeyFileIndex {
  /// Byte offset of the first record.
  std::uint64_t records_at = 0;
  std::uint64_t count = 0;
  /// Per block: its first key and its checksum.
  std::vector<RecordKey> first_keys;
  std::vector<std::uint64_t> checksums;

  /// The one block that may hold `key`; nothing when it sorts before all.
  std::optional<std::size_t> block_of(const RecordKey& key) const;
  std::uint64_t block_offset(std::size_t block) const;
  std::size_t block_records(std::size_t block) const;
};

/// The index at the start of `bytes` (at least key_index_extent of them),
/// when it is whole and intact, of this version, and named by `tag`.
std::optional<KeyFileIndex> decode_key_index(std::string_view bytes, std::uint64_t tag);

/// Block `block` of the key file of `index`, from the bytes at its offset,
/// when they match its checksum and first key and their records name files
/// below `file_count`.
std::optional<KeyTable> decode_key_block(std::string bytes, const KeyFileIndex& index,
                                         std::size_t block, std::size_t file_count);

}  // namespace quarsmith
