/*
 * Pins down which number literals count as fitting, then what the rewriter gives for whole lines:
 * exact text, marker and saved literals, or nothing.
 */
#include "core/read/json_rewrite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quarsmith {
namespace {

TEST(JsonRewrite, NumberFitsTheDecodersRanges) {
  // 1e-400 underflows to zero, which is still finite, so it fits.
  for (const char* fits : {"0", "-0", "9223372036854775807", "-9223372036854775808",
                           "18446744073709551615", "1.5", "1e308", "1e-400", "-0.0"}) {
    EXPECT_TRUE(json_number_fits(fits)) << fits;
  }
  // 18446744073709551616 is 2^64; without a fraction or exponent it may not pass as a double.
  for (const char* too_large : {"18446744073709551616", "-9223372036854775809",
                                "100000000000000000000", "1e400", "-1.8e308"}) {
    EXPECT_FALSE(json_number_fits(too_large)) << too_large;
  }
}

TEST(JsonRewrite, ReplacesLargeNumbersAndUnpairedSurrogates) {
  const auto rewritten = rewrite_for_strict_decoder(
      R"({"a":[1,18446744073709551616,-2e400],"b":"\ud800x\ud83d\ude00\udc00","c":-1.5e3})");
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->marker, '\0');
  EXPECT_EQ(rewritten->text,
            R"({"a":[1,"\u00000","\u00001"],"b":"\ufffdx\ud83d\ude00\ufffd","c":-1.5e3})");
  EXPECT_THAT(rewritten->numbers, ::testing::ElementsAre("18446744073709551616", "-2e400"));
}

TEST(JsonRewrite, MarkerAvoidsControlCharactersTheLineSpells) {
  const auto rewritten = rewrite_for_strict_decoder(R"({"s":"\u0000\u0001\b","n":1e999})");
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->marker, '\x02');
  EXPECT_EQ(rewritten->text, R"({"s":"\u0000\u0001\b","n":"\u00020"})");
}

TEST(JsonRewrite, NothingForMalformedNumbersOrNothingToMend) {
  // 1e400 alone would be rewritten, so the malformed number beside it must void the whole line.
  for (const char* line : {R"({"a":01,"b":1e400})", R"({"a":1.,"b":1e400})", R"({"a":-})",
                           R"({"a":1e+})", R"({"a":1,"b":"\ud83d\ude00"})", R"(not json)"}) {
    EXPECT_FALSE(rewrite_for_strict_decoder(line).has_value()) << line;
  }
  // Strings are copied as they are, numbers inside them untouched.
  const auto rewritten = rewrite_for_strict_decoder(R"({"a":"1e400 \" \\","b":"\udfff"})");
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(rewritten->text, R"({"a":"1e400 \" \\","b":"\ufffd"})");
}

}  // namespace
}  // namespace quarsmith
