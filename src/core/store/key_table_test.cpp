#include "core/store/key_table.h"

#include <gtest/gtest.h>

namespace quarsmith {
namespace {

RecordKey key(std::uint8_t first) {
  return RecordKey{first, 7};
}

std::vector<KeyOrigin> all(const KeyTable& table) {
  std::vector<KeyOrigin> origins;
  for (std::size_t i = 0; i < table.size(); ++i) origins.push_back(table.at(i));
  return origins;
}

TEST(KeyTable, FindsWhatItHoldsAndMergesInOrder) {
  KeyTable table({{key(20), 1}, {key(40), 0}, {key(60), 2}});
  EXPECT_EQ(table.find(key(40)), 0U);
  EXPECT_EQ(table.find(key(60)), 2U);
  EXPECT_EQ(table.find(key(50)), std::nullopt);
  EXPECT_EQ(KeyTable().find(key(1)), std::nullopt);

  // Before, between and after the stored keys.
  table.merge({{key(10), 3}, {key(30), 4}, {key(50), 5}, {key(70), 6}});
  // Sorted by key alone: the file numbers stay with their keys and follow no order.
  const std::vector<KeyOrigin> expected{{key(10), 3}, {key(20), 1}, {key(30), 4}, {key(40), 0},
                                        {key(50), 5}, {key(60), 2}, {key(70), 6}};
  EXPECT_EQ(all(table), expected);
  for (const KeyOrigin& origin : expected) EXPECT_EQ(table.find(origin.key), origin.file);
}

TEST(KeyTable, RecordsReadInPlaceAreTheTablesRecords) {
  // Files past one byte and keys whose every byte differs, so that a record
  // laid out in another order cannot pass.
  std::vector<KeyOrigin> origins;
  for (std::uint32_t i = 0; i < 300; ++i) {
    RecordKey record{};
    for (std::size_t b = 0; b < record.size(); ++b) {
      record[b] = static_cast<std::uint8_t>(std::size_t{i} * 31 + b * 7);
    }
    record[0] = static_cast<std::uint8_t>(i >> 2);
    record[1] = static_cast<std::uint8_t>(i);
    origins.push_back({record, i * 65'537U});
  }
  EXPECT_EQ(KeyTable::records_of(origins), KeyTable(origins).records());
  EXPECT_TRUE(KeyTable::records_of({}).empty());
}

TEST(KeyTable, AdoptsOnlyOrderedRecordsOfKnownFiles) {
  const std::string records(KeyTable({{key(1), 0}, {key(2), 1}}).records());
  const std::string stored = "head" + records;
  // Offset 4 skips "head"; then come two records and two known files, so file numbers 0 and 1 are
  // allowed.
  const std::optional<KeyTable> table = KeyTable::adopt(stored, 4, 2, 2);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->find(key(2)), 1U);
  EXPECT_FALSE(KeyTable::adopt(stored, 4, 2, 1)) << "a file past the list";
  EXPECT_FALSE(KeyTable::adopt(stored, 4, 3, 2)) << "more records than bytes";
  const std::string swapped =
      records.substr(KeyTable::RECORD_SIZE) + records.substr(0, KeyTable::RECORD_SIZE);
  EXPECT_FALSE(KeyTable::adopt(swapped, 0, 2, 2)) << "out of order";
  // Equal neighbours must fail too, so the order has to be strictly rising.
  const std::string twice =
      records.substr(0, KeyTable::RECORD_SIZE) + records.substr(0, KeyTable::RECORD_SIZE);
  EXPECT_FALSE(KeyTable::adopt(twice, 0, 2, 2)) << "a key twice";
}

}  // namespace
}  // namespace quarsmith
