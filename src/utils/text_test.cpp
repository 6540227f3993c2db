/*
 * Checks repeat and short_escape, with counts below one and characters that have no short escape
 * among the cases.
 */
#include "utils/text.h"

#include <gtest/gtest.h>

namespace quarsmith {
namespace {

TEST(Repeat, WholePiecesAndNothingForCountsBelowOne) {
  // The line character takes three bytes in UTF-8, which must stay together.
  EXPECT_EQ(repeat("─", 3), "───");
  EXPECT_EQ(repeat("ab", 2), "abab");
  EXPECT_EQ(repeat("─", 0), "");
  EXPECT_EQ(repeat("─", -5), "");
  EXPECT_EQ(repeat("", 4), "");
}

TEST(ShortEscape, OnlyTheSevenSharedEscapes) {
  const struct {
    char c;
    std::string_view escape;
  } cases[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\t', "\\t"}, {'\n', "\\n"},
      {'\f', "\\f"}, {'\r', "\\r"},  {'a', ""},     {'/', ""},     {'\x01', ""},
      {'\x1b', ""},  {'\x7f', ""},   {'\0', ""},    {'\xc3', ""},
  };
  for (const auto& c : cases) {
    // Shown as a number, since several of the characters cannot be printed.
    EXPECT_EQ(short_escape(c.c), c.escape) << static_cast<int>(c.c);
  }
}

}  // namespace
}  // namespace quarsmith
