/*
 * Runs parse_official_figures over a table of inputs at one fixed moment and compares the whole
 * result, so each case also pins down what happens to the window it does not target. Two small
 * builders paste raw JSON fragments together, which lets a case put a wrong type or a null exactly
 * where it wants one.
 */
#include "core/usage/official_input.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace quarsmith {
namespace {

using testing::utc;

// In Unix seconds this is 1749990600, the value the "reset now" case spells out; moving it means
// changing that case too.
const UtcTime kNow = utc("2025-06-15T12:30:00");
// 14:00 and three days on, in Unix seconds.
constexpr long kReset5h = 1749996000;
// 259200 seconds after kReset5h, which is three days and well inside the week.
constexpr long kReset7d = 1750255200;

// Both arguments are pasted in unquoted, so any JSON value fits, including null, 7 or [42]. The
// extra members around rate_limits show that the parser ignores what it does not need.
std::string limits(const std::string& five_hour, const std::string& seven_day) {
  return R"({"session_id":"s","model":{"id":"m"},"rate_limits":{"five_hour":)" + five_hour +
         R"(,"seven_day":)" + seven_day + "}}";
}

// The caller supplies any quotes itself: "\"42\"" becomes a JSON string, "42" a number.
std::string window(const std::string& percentage, const std::string& reset) {
  return R"({"used_percentage":)" + percentage + R"(,"resets_at":)" + reset + "}";
}

TEST(OfficialInput, WindowsAsTheAssistantHandsThem) {
  const OfficialWindow five{42, utc("2025-06-15T14:00:00")};
  const OfficialWindow seven{18.5, utc("2025-06-18T14:00:00")};
  const std::string r5 = std::to_string(kReset5h);
  const std::string r7 = std::to_string(kReset7d);
  struct Case {
    std::string name;
    std::string input;
    OfficialFigures figures;
  };
  // The reset cases are offsets from 14:00: three hours less is 11:00 and already past, a day more
  // is 25.5 hours ahead and too far for five hours, and five days on top of the weekly reset is
  // over eight days ahead.
  const Case cases[] = {
      {"both", limits(window("42", r5), window("18.5", r7)), {five, seven}},
      {"five hours only", R"({"rate_limits":{"five_hour":)" + window("42", r5) + "}}", {five, {}}},
      {"week only", R"({"rate_limits":{"seven_day":)" + window("18.5", r7) + "}}", {{}, seven}},
      {"no rate_limits", R"({"session_id":"s","cost":{"total_cost_usd":1.5}})", {}},
      {"rate_limits null", R"({"rate_limits":null})", {}},
      {"share as text", limits(window("\"42\"", r5), window("18.5", r7)), {{}, seven}},
      {"reset as text", limits(window("42", "\"" + r5 + "\""), window("18.5", r7)), {{}, seven}},
      {"share above 100", limits(window("100.5", r5), window("18.5", r7)), {{}, seven}},
      {"share below 0", limits(window("-1", r5), window("18.5", r7)), {{}, seven}},
      {"edges of the range",
       limits(window("0", r5), window("100", r7)),
       {OfficialWindow{0, five.resets_at}, OfficialWindow{100, seven.resets_at}}},
      {"reset past",
       limits(window("42", std::to_string(kReset5h - 3L * 3600)), window("1", r7)),
       {{}, OfficialWindow{1, seven.resets_at}}},
      {"reset now", limits(window("42", "1749990600"), "null"), {}},
      {"five-hour reset a day ahead",
       limits(window("42", std::to_string(kReset5h + 86400)), "null"),
       {}},
      {"week reset beyond a week",
       limits("null", window("1", std::to_string(kReset7d + 5L * 86400))),
       {}},
      {"huge reset", limits(window("42", "1e300"), "null"), {}},
      {"window not an object", limits("[42]", "7"), {}},
      {"missing share", limits(R"({"resets_at":)" + r5 + "}", "null"), {}},
      {"not json", "{rate_limits: yes}", {}},
      {"not an object", "[1,2]", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    // A mismatch is reported under the case's name and the loop carries on with the rest.
    EXPECT_EQ(parse_official_figures(c.input, kNow), c.figures) << c.name;
  }
}

}  // namespace
}  // namespace quarsmith
