#include "utils/prefault.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace quarsmith {
namespace {

// A hint that never changes what memory holds, wherever the range starts
// and ends, and whatever its size.
TEST(PrefaultForWriting, LeavesWhatMemoryHoldsAsItWas) {
  std::vector<char> block(std::size_t{3} << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 3);
  const std::vector<char> before = block;
  for (const auto& [start, size] :
       std::vector<std::pair<std::size_t, std::size_t>>{{0, 0},
                                                        {1, 10},
                                                        {5, 65536},
                                                        {4095, 70000},
                                                        {123, block.size() - 123},
                                                        {0, block.size()}}) {
    prefault_for_writing(block.data() + start, size);
    ASSERT_EQ(block, before) << start << " " << size;
  }
  // Fresh memory reads as zeros after it, and takes writes.
  std::string fresh;
  fresh.reserve(std::size_t{1} << 20);
  prefault_for_writing(fresh.data(), fresh.capacity());
  fresh.resize(fresh.capacity());
  EXPECT_EQ(fresh.find_first_not_of('\0'), std::string::npos);
  fresh.back() = 'x';
  EXPECT_EQ(fresh.back(), 'x');
}

}  // namespace
}  // namespace quarsmith
