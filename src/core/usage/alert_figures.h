#pragma once

// The figures the crossing rule looks at, from what a dashboard turn or a
// status run knows: the five-hour share (the provider's carried forward to
// now where there is one, else ours against the plan), the predicted end,
// the provider's seven-day share, and the day's and week's tokens against
// their budgets.

#include <optional>
#include <string>

#include "core/sessions/alert_rule.h"
#include "core/settings/alert_settings.h"
#include "core/store/official_now.h"
#include "models/instant.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// The user's day and ISO week around a moment, in the local zone.
struct BudgetPeriods {
  UtcTime day_start{};
  UtcTime day_end{};
  /// "2025-06-14".
  std::string day;
  UtcTime week_start{};
  UtcTime week_end{};
  /// "2025-W24".
  std::string week;
};

/// The day and week that hold `now` in `zone`.
BudgetPeriods budget_periods(UtcTime now, const LocalZone& zone);

/// What a run knows when it looks for alerts.
struct AlertInputs {
  UtcTime now{};
  /// When the running five-hour window ends; none without one.
  std::optional<UtcTime> window_reset;
  /// Our weighted tokens in it, and the plan's allowance.
  double tokens = 0.0;
  double limit = 0.0;
  /// Weighted tokens per minute as the panels choose it; none when the run
  /// did not measure it (the predicted end then says nothing).
  std::optional<double> burn_rate;
  /// The provider's shares now, where there are fresh ones.
  std::optional<OfficialNow> official;
  /// The day and week of the budgets, with our weighted tokens since their
  /// starts; none leaves the budgets unlooked at.
  std::optional<BudgetPeriods> periods;
  double day_tokens = 0.0;
  double week_tokens = 0.0;
};

/// The figures for the crossing rule. A window's period is its reset to the
/// nearest five minutes, so the provider's reset, which moves by a second or
/// two between readings, names one window; a day is "YYYY-MM-DD", a week
/// its ISO label ("2026-W53"), both in `zone`.
AlertFigures alert_figures(const AlertInputs& inputs, const AlertSettings& settings);

/// When the tokens are predicted to end, as the dashboard's "Token-Ende
/// erwartet" says: now when none are left, nothing without usage.
std::optional<UtcTime> predicted_end(double tokens, double limit, double burn_rate, UtcTime now);

/// The UTC instant at which the local day `day` begins in `zone`.
UtcTime local_day_start(std::chrono::local_days day, const LocalZone& zone);

}  // namespace quarsmith
