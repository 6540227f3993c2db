#include "core/store/key_file.h"

#include <gtest/gtest.h>

namespace quarsmith {
namespace {

// Keys spread over three blocks, the last one short.
KeyTable sample_keys() {
  std::vector<KeyOrigin> origins;
  for (std::size_t i = 0; i < 2 * KEY_BLOCK_RECORDS + 100; ++i) {
    RecordKey key{};
    // The high byte goes first so that keys ascend with i, as KeyTable's constructor needs: 255
    // gives 0, 255 and 256 gives 1, 0.
    key[0] = static_cast<std::uint8_t>(i >> 8);
    key[1] = static_cast<std::uint8_t>(i);
    // Keeps even the first key above the all-zero key, which the lookup test uses as one that
    // sorts before the rest.
    key[2] = 9;
    origins.push_back({key, static_cast<std::uint32_t>(i % 3)});
  }
  return KeyTable(origins);
}

std::optional<KeyTable> block_at(const std::string& bytes, const KeyFileIndex& index,
                                 std::size_t block, std::size_t file_count = 3) {
  return decode_key_block(
      bytes.substr(index.block_offset(block), index.block_records(block) * KeyTable::RECORD_SIZE),
      index, block, file_count);
}

TEST(KeyFile, EveryKeyIsFoundInTheBlockTheIndexNames) {
  const KeyTable keys = sample_keys();
  const std::string bytes = encode_key_file(keys);
  const std::optional<std::uint64_t> extent = key_index_extent(bytes.substr(0, 32));
  ASSERT_TRUE(extent);
  const std::optional<KeyFileIndex> index =
      decode_key_index(bytes.substr(0, *extent), key_file_tag(bytes));
  ASSERT_TRUE(index);
  ASSERT_EQ(index->first_keys.size(), 3U);
  EXPECT_EQ(index->block_records(2), 100U);
  // Steps of 97 land at varied positions within the blocks; the last, 2134, falls in the short
  // third block.
  for (std::size_t i = 0; i < keys.size(); i += 97) {
    const KeyOrigin origin = keys.at(i);
    const std::optional<std::size_t> block = index->block_of(origin.key);
    ASSERT_EQ(block, i / KEY_BLOCK_RECORDS);
    const std::optional<KeyTable> table = block_at(bytes, *index, *block);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->find(origin.key), origin.file);
  }
  EXPECT_EQ(index->block_of(RecordKey{}), std::nullopt) << "sorts before every key";
}

TEST(KeyFile, HeadIsTheFileBeforeItsRecordsAndNamesIt) {
  // Writers put the table's records after the head themselves.
  for (const KeyTable& keys : {sample_keys(), KeyTable()}) {
    const std::string whole = encode_key_file(keys);
    const std::string head = encode_key_file_head(keys.records());
    ASSERT_EQ(head.size() + keys.records().size(), whole.size());
    EXPECT_EQ(whole.substr(0, head.size()), head);
    EXPECT_EQ(whole.substr(head.size()), keys.records());
    EXPECT_EQ(key_file_tag(head), key_file_tag(whole));
    const std::optional<std::uint64_t> extent = key_index_extent(head.substr(0, 32));
    ASSERT_TRUE(extent);
    EXPECT_TRUE(decode_key_index(head.substr(0, *extent), key_file_tag(head)));
  }
}

TEST(KeyFile, RefusesAnotherTagAndDamagedBlocks) {
  const std::string bytes = encode_key_file(sample_keys());
  const std::uint64_t tag = key_file_tag(bytes);
  const std::uint64_t extent = *key_index_extent(bytes);
  // A key file written for another snapshot, as by a run meanwhile.
  EXPECT_FALSE(decode_key_index(bytes, tag + 1));
  EXPECT_FALSE(decode_key_index(bytes.substr(0, extent - 1), tag));
  const KeyFileIndex index = *decode_key_index(bytes, tag);
  // Block 1 has records with file positions 0 to 2, so a limit of 2 refuses it although its
  // checksum matches.
  EXPECT_FALSE(block_at(bytes, index, 1, 2)) << "names a file the snapshot lacks";
  std::string damaged = bytes;
  // Flips one bit in the first key of block 1; block 0 has its own checksum and still decodes.
  damaged[index.block_offset(1) + 5] ^= 1;
  EXPECT_TRUE(block_at(damaged, index, 0));
  EXPECT_FALSE(block_at(damaged, index, 1));
  // Block 2 takes 100 * 20 = 2000 bytes, so two whole records, 40 bytes, are refused by length.
  EXPECT_FALSE(decode_key_block(bytes.substr(index.block_offset(2), 40), index, 2, 3));
}

TEST(KeyFile, EmptyTableHasNoBlocks) {
  const std::string bytes = encode_key_file(KeyTable());
  const std::optional<KeyFileIndex> index = decode_key_index(bytes, key_file_tag(bytes));
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->first_keys.empty());
  EXPECT_EQ(index->block_of(RecordKey{1}), std::nullopt);
}

}  // namespace
}  // namespace quarsmith
