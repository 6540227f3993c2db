#include "utils/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace quarsmith {
namespace {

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

}  // namespace
}  // namespace quarsmith
