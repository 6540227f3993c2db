#include "core/read/record_key.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "test_support.h"

namespace quarsmith {
namespace {

TEST(RecordKey, IsTheMd5OfTheKeyText) {
  EXPECT_EQ(to_hex(record_key("The quick brown fox jumps over the lazy dog")),
            "9e107d9d372bb6826bd81d3542a419d6");
  Md5 md5;  // a reused hasher gives the same digests
  EXPECT_EQ(md5.digest("a"), record_key("a"));
  EXPECT_EQ(md5.digest("a"), record_key("a"));
  EXPECT_NE(md5.digest("a"), md5.digest("b"));
}

TEST(Md5, GivesTheReferenceVectors) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890"
       "1234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : vectors) EXPECT_EQ(to_hex(Md5().digest(text)), digest) << text;
}

// Lengths about the block edges, where the padding takes one block or two,
// against digests taken with another implementation.
TEST(Md5, PadsAtEveryBlockEdge) {
  const std::pair<std::size_t, std::string_view> cases[] = {
      {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
      {57, "1c805dd236c35cab25fcb1bc73802c51"},  {63, "a62f6d59e837867693f042f5b8f5a236"},
      {64, "7160b8fb5e9e4023d549c3971fbaeead"},  {65, "70bd662e7aefbda85a0f7244167b7897"},
      {119, "e84905d4214f4d1ca56c2cdcc152b143"}, {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
      {127, "acce2474d6cc8302120d09c818d17ef7"}, {128, "10b2da1a82f16d99a81a7203fe9f02cb"},
      {129, "03fefbbcebe2959cf2270241aafe0250"}, {1000, "10046f077f2082ac19676b8079f1cb1a"},
  };
  for (const auto& [length, digest] : cases) {
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 7 + 3) % 256);
    EXPECT_EQ(to_hex(Md5().digest(text)), digest) << length;
  }
  EXPECT_EQ(to_hex(Md5().digest(std::string(1'000'000, 'a'))), "7707d6ae4e027c70eea2a935c2296f21");
}

// The digests the parse cache stored for the fixture logs before MD5 was
// built in: a cache written then still holds.
TEST(Md5, GivesTheEarlierDigestsOfTheFixtureLogs) {
  const std::pair<std::string_view, std::string_view> files[] = {
      {"-home-ana-webshop/5b0e8c1e-2f43-4d6a-9a71-3c4e5f6a7b8c.jsonl",
       "9601db6be01279237326ff5ccc37ebff"},
      {"-home-ana-webshop/agent-7f3a9c21.jsonl", "c43001a4f1e83f91da4040ccdeffc5e8"},
  };
  for (const auto& [name, digest] : files) {
    std::ifstream in(testing::fixture_logs_dir() / name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(to_hex(Md5().digest(bytes)), digest) << name;
  }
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
