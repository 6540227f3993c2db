#include "utils/numbers.h"

#include <gtest/gtest.h>

namespace quarsmith {
namespace {

TEST(FormatShortest, MatchesTheRoundTripForms) {
  // 1e-4 and 9999999999999998.0 are still written plainly, while 3e-06 and 1e16 already take an
  // exponent.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {5.0, "5.0"},
      {0.2, "0.2"},
      {0.010499999999999999, "0.010499999999999999"},
      {6000.0, "6000.0"},
      {3e-06, "3e-06"},
      {1.5e16, "1.5e+16"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e-4, "0.0001"},
      {1e16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {123456789012345.6, "123456789012345.6"},
      {-2.5e-7, "-2.5e-07"},
      {1e100, "1e+100"},
      {0.8, "0.8"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_shortest(c.value), c.text);
}

TEST(FormatFixed, RoundsTheExactDoubleTiesToEven) {
  // 0.125 and 0.375 are exact in binary and so true ties; the even last digit wins, 2 in one and 8
  // in the other.
  EXPECT_EQ(format_fixed(0.125, 2), "0.12");
  EXPECT_EQ(format_fixed(0.375, 2), "0.38");
  EXPECT_EQ(format_fixed(2.675, 2), "2.67");  // 2.67499999... in binary
  EXPECT_EQ(format_fixed(-1.5, 0), "-2");
}

TEST(FormatGrouped, GroupsIntegerDigitsInThrees) {
  EXPECT_EQ(format_grouped(0), "0");
  EXPECT_EQ(format_grouped(999), "999");
  EXPECT_EQ(format_grouped(1000), "1,000");
  EXPECT_EQ(format_grouped(-1234567), "-1,234,567");
  EXPECT_EQ(format_grouped_fixed(1234567.25, 1), "1,234,567.2");
  // Rounding comes first and adds a digit, 999.96 to 1000.0, so the comma is needed.
  EXPECT_EQ(format_grouped_fixed(-999.96, 1), "-1,000.0");
}

TEST(FormatGroupedShortest, KeepsEveryNeededDigitWithoutExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {12345.0, "12,345.0"},
      {0.2 + 0.2 + 0.2, "0.6000000000000001"},
      {0.0, "0.0"},
      {999.5, "999.5"},
      {-1234567.25, "-1,234,567.25"},
      {1e16, "10,000,000,000,000,000.0"},
      {1.5e-5, "0.000015"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_grouped_shortest(c.value), c.text);
}

// A share short of the whole allowance never reads as 100.
TEST(FormatShare, RoundsDownOnlyOnTheWayTo100) {
  const struct {
    double percent;
    int decimals;
    const char* text;
  } cases[] = {
      {99.95, 0, "99"},       {99.5, 0, "99"},     {99.49, 0, "99"},    {100.0, 0, "100"},
      {100.4, 0, "100"},      {42.5, 0, "42"},     {99.95, 1, "99.9"},  {99.96, 1, "99.9"},
      {99.94, 1, "99.9"},     {100.0, 1, "100.0"}, {113.6, 1, "113.6"}, {0.0, 1, "0.0"},
      {99.999999, 1, "99.9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_share(c.percent, c.decimals), c.text) << c.percent << " " << c.decimals;
  }
}

}  // namespace
}  // namespace quarsmith
