#include "core/sessions/plan.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"

namespace quarsmith {
namespace {

using testing::utc;

using testing::kNow;
using testing::session_with;

std::optional<std::string> guess(const std::vector<Session>& sessions) {
  return detect_plan(std::nullopt, std::nullopt, sessions, kNow).plan;
}

TEST(DetectPlan, SettingsThenEnvironmentThenUsage) {
  const std::vector<Session> none;
  EXPECT_EQ(detect_plan(std::string("max20"), "pro", none, kNow).plan, "max20");
  // Not a key because of the capital letter: the environment decides.
  EXPECT_EQ(detect_plan(std::string("Max5"), "MAX5", none, kNow).plan, "max5");
  EXPECT_EQ(detect_plan(std::string("gold"), "platinum", none, kNow).plan, std::nullopt);
  const std::vector<Session> one{session_with(1, 50'000)};
  EXPECT_EQ(detect_plan(std::nullopt, "", one, kNow).plan, "max5");
  EXPECT_EQ(detect_plan(std::nullopt, std::nullopt, none, kNow).plan, "pro");
}

TEST(DetectPlan, UsageThresholdsAreStrict) {
  EXPECT_EQ(guess({session_with(1, 39'600)}), "pro");
  EXPECT_EQ(guess({session_with(1, 39'600.2)}), "max5");
  EXPECT_EQ(guess({session_with(1, 176'000)}), "max5");
  // Peak just over 176,000; the day total decides between max5 and max20.
  EXPECT_EQ(guess({session_with(1, 176'000.2), session_with(6, 223'999.8)}), "max5");
  // The total here is 400,000.2, just over the day's bound; the case before it adds up to 400,000,
  // which does not exceed it.
  EXPECT_EQ(guess({session_with(1, 176'000.2), session_with(6, 224'000)}), "max20");
  // Both bounds are met exactly, a peak of 300,000 and a day total of 400,000, so neither lifts
  // the guess to max20.
  EXPECT_EQ(guess({session_with(1, 300'000), session_with(6, 100'000)}), "max5");
  EXPECT_EQ(guess({session_with(1, 300'000.2)}), "max20");
  // A session that started 25 hours ago does not count toward the day.
  EXPECT_EQ(guess({session_with(1, 176'000.2), session_with(25, 300'000)}), "max5");
}

TEST(PlanAllowance, KnownPlansGetTheirLimitsEverythingElseTheDefault) {
  EXPECT_EQ(plan_allowance({"max5"}), 220'000);
  EXPECT_EQ(plan_allowance({"max20"}), 800'000);
  EXPECT_EQ(plan_allowance({std::nullopt}), DEFAULT_MAX_TOKENS);
  EXPECT_EQ(plan_allowance({"gold"}), DEFAULT_MAX_TOKENS);
  EXPECT_EQ(plan_keys(), (std::vector<std::string>{"pro", "max5", "max20"}));
}

TEST(PlanDisplayName, KnownKeysGetTheirNamesOthersStayAsTheyAre) {
  EXPECT_EQ(plan_display_name("max20"), "Max20");
  // This key has a display name but no entry in PLAN_LIMITS, so naming does not depend on the
  // table.
  EXPECT_EQ(plan_display_name("custom_max"), "Custom");
  EXPECT_EQ(plan_display_name("team"), "team");
}

}  // namespace
}  // namespace quarsmith
