#include "core/read/record_key.h"

#include <gtest/gtest.h>

namespace quarsmith {
namespace {

TEST(RecordKey, IsTheMd5OfTheKeyText) {
  EXPECT_EQ(to_hex(record_key("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(to_hex(record_key("The quick brown fox jumps over the lazy dog")),
            "9e107d9d372bb6826bd81d3542a419d6");
  Md5 md5;  // a reused hasher gives the same digests
  EXPECT_EQ(md5.digest("a"), record_key("a"));
  EXPECT_EQ(md5.digest("a"), record_key("a"));
  EXPECT_NE(md5.digest("a"), md5.digest("b"));
}

TEST(RecordKeySet, InsertsOnceAcrossGrowthResetAndClear) {
  RecordKeySet set;
  Md5 md5;
  for (int i = 0; i < 5000; ++i) {
    EXPECT_TRUE(set.insert(md5.digest(std::to_string(i))));
  }
  for (int i = 0; i < 5000; ++i) {
    EXPECT_FALSE(set.insert(md5.digest(std::to_string(i)))) << i;
  }
  EXPECT_EQ(set.size(), 5000u);
  EXPECT_FALSE(set.contains(md5.digest("5000")));

  const RecordKey zero{};  // the free-slot marker is still a valid key
  EXPECT_FALSE(set.contains(zero));
  EXPECT_TRUE(set.insert(zero));
  EXPECT_FALSE(set.insert(zero));
  EXPECT_EQ(set.size(), 5001u);

  // Emptied either way, the set takes every key afresh.
  for (const bool keep_table : {true, false}) {
    if (keep_table) {
      set.reset();
    } else {
      set.clear();
    }
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(set.contains(md5.digest("1")));
    EXPECT_FALSE(set.contains(zero));
    EXPECT_TRUE(set.insert(md5.digest("1")));
    EXPECT_TRUE(set.insert(zero));
  }
}

// Room made beforehand, or after keys are in, never loses or repeats one.
TEST(RecordKeySet, ReserveKeepsEveryKey) {
  RecordKeySet set;
  Md5 md5;
  set.reserve(3000);
  for (int i = 0; i < 2000; ++i) EXPECT_TRUE(set.insert(md5.digest(std::to_string(i))));
  set.reserve(100000);
  set.reserve(10);
  for (int i = 0; i < 2000; ++i) EXPECT_FALSE(set.insert(md5.digest(std::to_string(i)))) << i;
  EXPECT_TRUE(set.insert(md5.digest("2000")));
  EXPECT_EQ(set.size(), 2001u);
}

}  // namespace
}  // namespace quarsmith
