#include "models/entry_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quarsmith {
namespace {

// Each text as a std::optional would hold it: absent, empty, a usual id, one
// with a NUL inside and non-ASCII bytes, and one past any short-string room.
std::vector<std::optional<std::string>> texts() {
  return {std::nullopt, std::string(), std::string("req_011CVz8abcdefghijklmnop"),
          std::string("a\0b\xc3\xbc", 5), std::string(1000, 'x')};
}

TEST(OptionalText, HoldsWhatAnOptionalStringHolds) {
  for (const std::optional<std::string>& text : texts()) {
    const OptionalText held(text);
    EXPECT_EQ(held.has_value(), text.has_value());
    EXPECT_EQ(held.to_optional(), text);
    EXPECT_EQ(std::string(held.value_or("-")), text.value_or("-"));
    if (text) {
      EXPECT_EQ(*held, *text);
      EXPECT_TRUE(held == *text);
    } else {
      EXPECT_TRUE(held == std::nullopt);
    }
  }
}

TEST(OptionalText, CopiesAndMovesKeepTheTextAndTellEmptyFromAbsent) {
  for (const std::optional<std::string>& text : texts()) {
    const OptionalText original(text);
    OptionalText copy = original;
    EXPECT_EQ(copy, original);
    OptionalText assigned("other");
    assigned = original;
    EXPECT_EQ(assigned, original);
    // Assigned to itself (through a reference, as real code would), it keeps the text.
    const OptionalText& same = assigned;
    assigned = same;
    EXPECT_EQ(assigned, original);
    OptionalText moved = std::move(copy);
    EXPECT_EQ(moved, original);
    moved.reset();
    EXPECT_FALSE(moved.has_value());
  }
  EXPECT_FALSE(OptionalText("") == OptionalText());
  EXPECT_FALSE(OptionalText("") == std::nullopt);
  EXPECT_TRUE(OptionalText("") == "");
  EXPECT_FALSE(OptionalText() == "");
  EXPECT_FALSE(OptionalText("ab") == OptionalText("abc"));
}

TEST(OptionalCost, HoldsWhatAnOptionalDoubleHolds) {
  for (const std::optional<double> cost :
       {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-0.0),
        std::optional<double>(0.010499999999999999), std::optional<double>(1e300)}) {
    const OptionalCost held = cost;
    EXPECT_EQ(held.has_value(), cost.has_value());
    const std::optional<double> back = held;
    EXPECT_EQ(back, cost);
    EXPECT_EQ(held.value_or(7.5), cost.value_or(7.5));
    EXPECT_EQ(held == OptionalCost(cost), true);
  }
  // Zero is a cost like any other: a session counts it as 0, not as absent.
  EXPECT_TRUE(OptionalCost(0.0).has_value());
  EXPECT_FALSE(OptionalCost(0.0) == OptionalCost());
  OptionalCost cost = 2.5;
  cost.reset();
  EXPECT_TRUE(cost == std::nullopt);
}

TEST(SharedText, CopiesShareOneTextWhateverThreadLetsGoLast) {
  SharedText none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.get(), nullptr);
  SharedText text = SharedText::make("/home/ana/shop");
  const std::string* held = text.get();
  std::vector<SharedText> copies(4, text);
  SharedText moved = std::move(copies.back());
  EXPECT_EQ(moved.get(), held);
  EXPECT_FALSE(copies.back());
  copies.back() = text;
  copies.front() = copies.front();  // NOLINT: assignment to itself keeps the text
  EXPECT_EQ(*copies.front(), "/home/ana/shop");
  EXPECT_FALSE(SharedText::make("/home/ana/shop") == text) << "equal, but not the same";
  // Threads copy and drop the text at once, as a pass's readers do.
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([copy = text] {
      for (int i = 0; i < 1000; ++i) {
        // The copy is what is tested.
        SharedText again = copy;  // NOLINT(performance-unnecessary-copy-initialization)
        EXPECT_EQ(again->size(), 14u);
      }
    });
  }
  text = SharedText();
  copies.clear();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(*moved, "/home/ana/shop");
}

}  // namespace
}  // namespace quarsmith
