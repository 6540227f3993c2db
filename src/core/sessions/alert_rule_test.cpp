#include "core/sessions/alert_rule.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace quarsmith {
namespace {

using testing::utc;

const UtcTime kReset = utc("2025-06-15T15:00:00");

AlertReading window(std::string period, double share, AlertSource source = AlertSource::ESTIMATE) {
  return AlertReading{std::move(period), share, kReset, source};
}

// The kinds and thresholds a run of looks raises, in order.
struct Look {
  std::optional<AlertReading> five_hour;
  std::optional<AlertReading> daily = std::nullopt;
  std::optional<AlertReading> weekly = std::nullopt;
  std::optional<AlertReading> seven_day = std::nullopt;
};

std::vector<std::pair<AlertKind, double>> raised_by(const std::vector<Look>& looks,
                                                    const AlertSettings& settings = {}) {
  AlertState state;
  std::vector<std::pair<AlertKind, double>> raised;
  for (const Look& look : looks) {
    AlertFigures figures;
    figures.five_hour = look.five_hour;
    figures.daily_budget = look.daily;
    figures.weekly_budget = look.weekly;
    figures.seven_day = look.seven_day;
    AlertStep step = next_alerts(state, figures, settings);
    for (const Alert& alert : step.alerts) raised.emplace_back(alert.kind, alert.threshold);
    state = std::move(step.state);
  }
  return raised;
}

using Raised = std::vector<std::pair<AlertKind, double>>;
constexpr AlertKind k5h = AlertKind::FIVE_HOUR;

TEST(AlertRule, CrossingsOfTheFiveHourShare) {
  const struct {
    const char* name;
    std::vector<Look> looks;
    Raised raised;
  } cases[] = {
      {"rising past each threshold",
       {{window("w1", 10)},
        {window("w1", 49.9)},
        {window("w1", 50)},
        {window("w1", 85)},
        {window("w1", 95)}},
       {{k5h, 50}, {k5h, 80}, {k5h, 90}}},
      {"falling and rising again raises nothing more",
       {{window("w1", 40)}, {window("w1", 55)}, {window("w1", 30)}, {window("w1", 60)}},
       {{k5h, 50}}},
      {"starting above raises nothing, later crossings do",
       {{window("w1", 85)}, {window("w1", 88)}, {window("w1", 91)}},
       {{k5h, 90}}},
      {"several thresholds at once: one alert, the highest",
       {{window("w1", 10)}, {window("w1", 95)}, {window("w1", 99)}},
       {{k5h, 90}}},
      {"a new window starts afresh, first seen below",
       {{window("w1", 10)}, {window("w1", 60)}, {window("w2", 5)}, {window("w2", 55)}},
       {{k5h, 50}, {k5h, 50}}},
      {"a new window first seen above raises nothing",
       {{window("w1", 10)}, {window("w1", 60)}, {window("w2", 70)}},
       {{k5h, 50}}},
      {"a look without the figure leaves the track as it was",
       {{window("w1", 10)}, {std::nullopt}, {window("w1", 52)}},
       {{k5h, 50}}},
  };
  for (const auto& c : cases) EXPECT_EQ(raised_by(c.looks), c.raised) << c.name;
}

TEST(AlertRule, ThresholdsFromTheSettings) {
  AlertSettings settings;
  settings.thresholds = {75};
  EXPECT_EQ(raised_by({{window("w1", 10)}, {window("w1", 60)}, {window("w1", 80)}}, settings),
            (Raised{{k5h, 75}}));
}

TEST(AlertRule, BudgetsByLocalDayAndIsoWeek) {
  const auto day = [](std::string period, double share) {
    return Look{std::nullopt, window(std::move(period), share)};
  };
  const auto week = [](std::string period, double share) {
    return Look{std::nullopt, std::nullopt, window(std::move(period), share)};
  };
  const AlertKind daily = AlertKind::DAILY_BUDGET;
  const AlertKind weekly = AlertKind::WEEKLY_BUDGET;
  // Only the budget itself counts, once a day; the next day starts afresh.
  EXPECT_EQ(raised_by({day("2025-06-14", 40), day("2025-06-14", 95), day("2025-06-14", 101),
                       day("2025-06-14", 130), day("2025-06-15", 2), day("2025-06-15", 100)}),
            (Raised{{daily, 100}, {daily, 100}}));
  EXPECT_EQ(raised_by({week("2025-W24", 90), week("2025-W24", 120), week("2025-W25", 150)}),
            (Raised{{weekly, 100}}));
}

TEST(AlertRule, SevenDayShareOncePerOfficialWeek) {
  const auto week = [](std::string period, double share) {
    return Look{std::nullopt, std::nullopt, std::nullopt,
                window(std::move(period), share, AlertSource::OFFICIAL)};
  };
  const AlertKind k7d = AlertKind::SEVEN_DAY;
  EXPECT_EQ(raised_by({week("r1", 45), week("r1", 51), week("r1", 49), week("r1", 52),
                       week("r2", 1), week("r2", 50)}),
            (Raised{{k7d, 50}, {k7d, 50}}));
}

TEST(AlertRule, PredictedEndOncePerWindow) {
  const UtcTime end = utc("2025-06-15T14:10:00");
  AlertState state;
  const auto look = [&](std::string period, std::optional<UtcTime> run_out, bool known = true) {
    AlertFigures figures;
    figures.five_hour = window(std::move(period), 20);
    figures.run_out = run_out;
    figures.run_out_known = known;
    AlertStep step = next_alerts(state, figures, AlertSettings{});
    state = std::move(step.state);
    return step.alerts;
  };
  EXPECT_TRUE(look("w1", std::nullopt).empty());
  const std::vector<Alert> alerts = look("w1", end);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0], (Alert{AlertKind::RUN_OUT, 0, 20, kReset, AlertSource::ESTIMATE, end}));
  // The prediction flapping back and forth raises nothing more.
  EXPECT_TRUE(look("w1", std::nullopt).empty());
  EXPECT_TRUE(look("w1", end).empty());
  // A prediction not made says nothing; a new window first seen predicting
  // the end raises nothing, a new one predicting it later does.
  EXPECT_TRUE(look("w2", end, false).empty());
  EXPECT_TRUE(look("w2", end).empty());
  EXPECT_TRUE(look("w3", std::nullopt).empty());
  EXPECT_EQ(look("w3", end).size(), 1u);
}

TEST(AlertRule, AlertCarriesShareResetAndSource) {
  AlertState state;
  AlertFigures figures;
  figures.five_hour = window("w1", 30, AlertSource::OFFICIAL);
  state = next_alerts(state, figures, {}).state;
  figures.five_hour = window("w1", 81.5, AlertSource::OFFICIAL);
  const AlertStep step = next_alerts(state, figures, {});
  ASSERT_EQ(step.alerts.size(), 1u);
  EXPECT_EQ(step.alerts[0], (Alert{k5h, 80, 81.5, kReset, AlertSource::OFFICIAL, std::nullopt}));
  EXPECT_EQ(step.state.tracks.at("five_hour"), (AlertTrack{"w1", {50, 80}}));
}

}  // namespace
}  // namespace quarsmith
