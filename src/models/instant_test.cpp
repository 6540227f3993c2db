#include "models/instant.h"

#include <gtest/gtest.h>

namespace quarsmith {
namespace {

TEST(ToMinutes, KeepsFractionsAndSign) {
  using std::chrono::microseconds;
  using std::chrono::seconds;
  EXPECT_EQ(to_minutes(seconds(90)), 1.5);
  EXPECT_EQ(to_minutes(seconds(-30)), -0.5);
  EXPECT_EQ(to_minutes(Microseconds::zero()), 0.0);
  // Through seconds first: the pause threshold and the rates compare these
  // figures with others worked out that way, bit for bit.
  EXPECT_EQ(to_minutes(microseconds(1)), 1 / 1e6 / 60.0);
  EXPECT_GT(to_minutes(microseconds(1)), 0.0);
}

}  // namespace
}  // namespace quarsmith
