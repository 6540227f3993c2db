#include "utils/json_object_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarsmith {
namespace {

using Verdict = JsonObjectScanner::Verdict;

TEST(JsonObjectScanner, FindsTheEndOfTheFirstObjectInAnyPieces) {
  struct Case {
    std::string text;
    Verdict verdict;
    std::size_t end;  // only for COMPLETE
  };
  const Case cases[] = {
      {R"({"a":1})", Verdict::COMPLETE, 7},
      {" \r\n\t{} trailing", Verdict::COMPLETE, 6},
      // Braces inside strings, escaped quotes and backslashes do not count.
      {R"({"a":"}{\"}","b":"\\"} rest)", Verdict::COMPLETE, 22},
      {R"({"a":[{"b":[1,2]},{}],"c":{"d":{}}})"
       "\n{}",
       Verdict::COMPLETE, 35},
      // A stray bracket inside cannot end the object early.
      {R"({"a":]1})", Verdict::COMPLETE, 8},
      {R"({"a":{"b":1})", Verdict::MORE, 0},
      {R"({"a":"}})", Verdict::MORE, 0},
      {"", Verdict::MORE, 0},
      {"   ", Verdict::MORE, 0},
      {"[1,2]", Verdict::NOT_AN_OBJECT, 0},
      {"null", Verdict::NOT_AN_OBJECT, 0},
      {"\xEF\xBB\xBF{}", Verdict::NOT_AN_OBJECT, 0},
  };
  for (const Case& c : cases) {
    // Whole, and a byte at a time: the verdict never depends on the pieces.
    for (const bool bytewise : {false, true}) {
      JsonObjectScanner scanner;
      if (bytewise) {
        for (const char b : c.text) scanner.feed(std::string_view(&b, 1));
      } else {
        scanner.feed(c.text);
      }
      EXPECT_EQ(scanner.verdict(), c.verdict) << c.text << (bytewise ? " bytewise" : "");
      if (c.verdict == Verdict::COMPLETE) {
        EXPECT_EQ(scanner.end(), c.end) << c.text;
      }
    }
  }
}

TEST(JsonObjectScanner, StaysDoneOnceDecided) {
  JsonObjectScanner scanner;
  EXPECT_EQ(scanner.feed("{}"), Verdict::COMPLETE);
  EXPECT_EQ(scanner.feed("garbage {"), Verdict::COMPLETE);
  EXPECT_EQ(scanner.end(), 2u);
  JsonObjectScanner refused;
  EXPECT_EQ(refused.feed("x"), Verdict::NOT_AN_OBJECT);
  EXPECT_EQ(refused.feed("{}"), Verdict::NOT_AN_OBJECT);
}

}  // namespace
}  // namespace quarsmith
