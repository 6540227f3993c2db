#include "utils/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quarsmith {
namespace {

TEST(PassThreads, ForcedCountElseOneAThreadsWorthWithinTheCores) {
  EXPECT_EQ(pass_threads(3, 0, 10), 3u);
  EXPECT_EQ(pass_threads(0, 9, 10), 1u);
  EXPECT_EQ(pass_threads(0, 10, 10), std::min<std::size_t>(2, usable_cores()));
  EXPECT_EQ(pass_threads(0, std::uint64_t{1} << 60, 1), usable_cores());
}

TEST(ParallelRanges, CoversEveryItemOnceWhateverTheSplit) {
  for (const std::size_t count : {0u, 1u, 7u, 1000u}) {
    for (const std::size_t threads : {1u, 3u, 16u}) {
      for (const std::size_t least : {1u, 100u}) {
        std::vector<int> seen(count, 0);
        std::atomic<int> calls{0};
        parallel_ranges(count, least, threads, [&](std::size_t begin, std::size_t end) {
          ++calls;
          for (std::size_t i = begin; i < end; ++i) ++seen[i];
        });
        EXPECT_EQ(seen, std::vector<int>(count, 1)) << count << " " << threads << " " << least;
        EXPECT_LE(static_cast<std::size_t>(calls.load()), std::max<std::size_t>(1, threads));
        if (count < least) {
          EXPECT_EQ(calls.load(), 1);
        }
      }
    }
  }
  EXPECT_GE(usable_cores(), 1u);
}

TEST(ParallelRanges, RethrowsAFailureAfterAllRangesEnded) {
  std::atomic<int> ended{0};
  EXPECT_THROW(parallel_ranges(8, 1, 4,
                               [&](std::size_t begin, std::size_t) {
                                 if (begin == 2) throw std::runtime_error("range failed");
                                 ++ended;
                               }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 3);
}

TEST(ParallelInOrder, HandsOverEveryPieceInOrderWithinItsReach) {
  for (const std::size_t count : {0u, 1u, 2u, 50u, 500u}) {
    for (const std::size_t threads : {1u, 2u, 4u, 16u}) {
      for (const std::size_t ahead : {1u, 3u, 64u}) {
        std::atomic<std::size_t> taken{0};
        std::atomic<bool> too_far{false};
        std::vector<std::string> got;
        parallel_in_order(
            count, threads, ahead,
            [&](std::size_t piece, std::string& text) {
              EXPECT_TRUE(text.empty());
              // The taker counts a piece just after it is handed over.
              if (piece > taken.load() + ahead) too_far = true;
              text = std::to_string(piece);
            },
            [&](std::string& text) {
              got.push_back(text);
              ++taken;
            });
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < count; ++i) expected.push_back(std::to_string(i));
        EXPECT_EQ(got, expected) << count << " " << threads << " " << ahead;
        EXPECT_FALSE(too_far.load()) << count << " " << threads << " " << ahead;
      }
    }
  }
}

TEST(ParallelInOrder, TextsUsedAgainComeEmptyAndHandOverTheirOwnPieceOnly) {
  // Long texts of many lengths, so that a text used again has room of its
  // own; a taker that moves every other text away leaves an empty one behind.
  const auto text_of = [](std::size_t piece) {
    return std::string(100 + piece * 7919 % 5000, static_cast<char>('a' + piece % 26));
  };
  for (const std::size_t threads : {2u, 5u}) {
    std::vector<std::string> got;
    parallel_in_order(
        300, threads, threads,
        [&](std::size_t piece, std::string& text) {
          EXPECT_TRUE(text.empty());
          text += text_of(piece);
        },
        [&](std::string& text) { got.push_back(got.size() % 2 ? std::move(text) : text); });
    ASSERT_EQ(got.size(), 300u);
    for (std::size_t piece = 0; piece < got.size(); ++piece) {
      ASSERT_EQ(got[piece], text_of(piece)) << piece;
    }
  }
}

TEST(ParallelInOrder, StopsAtTheFirstFailureOfEitherSide) {
  for (const std::size_t threads : {1u, 4u}) {
    std::vector<std::string> got;
    EXPECT_THROW(parallel_in_order(
                     100, threads, 4,
                     [&](std::size_t piece, std::string& text) {
                       if (piece == 10) throw std::runtime_error("make failed");
                       text = std::to_string(piece);
                     },
                     [&](std::string& text) { got.push_back(text); }),
                 std::runtime_error);
    EXPECT_LE(got.size(), 10u);
    EXPECT_THROW(parallel_in_order(
                     100, threads, 4, [](std::size_t, std::string& text) { text = "x"; },
                     [&](std::string&) { throw std::runtime_error("take failed"); }),
                 std::runtime_error);
  }
}

TEST(ParallelStableSort, SortsAsStableSortWhateverTheSplit) {
  std::mt19937_64 rng(7);
  for (const std::size_t count : {0u, 1u, 5u, 1000u, 4099u}) {
    // Few distinct keys, so that ties are everywhere; the second member
    // tells equal keys apart.
    std::vector<std::pair<int, std::size_t>> items;
    for (std::size_t i = 0; i < count; ++i) items.emplace_back(static_cast<int>(rng() % 13), i);
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    auto expected = items;
    std::stable_sort(expected.begin(), expected.end(), by_key);
    for (const std::size_t threads : {1u, 2u, 3u, 7u, 16u}) {
      for (const std::size_t least : {1u, 100u}) {
        auto sorted = items;
        parallel_stable_sort(sorted, by_key, threads, least);
        EXPECT_EQ(sorted, expected) << count << " " << threads << " " << least;
      }
    }
  }
}

}  // namespace
}  // namespace quarsmith
