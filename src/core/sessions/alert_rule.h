#pragma once

// When to raise an alert: a share crossing a threshold upward, once per
// threshold and period, and only a crossing actually seen. Pure: the state
// before and the figures now go in, the alerts and the state after come out,
// so the dashboard keeps the state in memory and the status line in a file.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/alert_settings.h"
#include "models/instant.h"

namespace quarsmith {

/// What an alert is about.
enum class AlertKind {
  FIVE_HOUR,      ///< the five-hour share crossed a threshold
  RUN_OUT,        ///< the tokens are predicted to end before the window resets
  SEVEN_DAY,      ///< the provider's seven-day share crossed a threshold
  DAILY_BUDGET,   ///< today's tokens crossed the daily budget
  WEEKLY_BUDGET,  ///< this ISO week's tokens crossed the weekly budget
  TEST,           ///< asked for with --alert-test
};

/// "five_hour", "run_out", "seven_day", "daily_budget", "weekly_budget",
/// "test": the kind's name in the state file and for alert commands.
std::string_view to_string(AlertKind kind);

/// Where the share of an alert comes from.
enum class AlertSource {
  OFFICIAL,  ///< the provider's share (carried forward to now)
  ESTIMATE,  ///< our own weighted tokens against the plan or a budget
};

/// "official" or "estimate".
std::string_view to_string(AlertSource source);

/// One track's figure now.
struct AlertReading {
  /// Which window, day or week the figure belongs to; a new text starts
  /// the track afresh.
  std::string period;
  /// The share, in percent (of the allowance or the budget).
  double share = 0.0;
  /// When the period ends.
  UtcTime reset{};
  AlertSource source = AlertSource::ESTIMATE;
};

/// The figures the rule looks at; a track without a figure now is left as
/// it was (a run that cannot tell says nothing about it).
struct AlertFigures {
  std::optional<AlertReading> five_hour;
  /// When the tokens are predicted to end before the five-hour window
  /// resets (the dashboard's "Token-Ende erwartet" earlier than
  /// "Session-Reset"); meaningful only beside `five_hour`, and only when
  /// the prediction could be made (`run_out_known`).
  std::optional<UtcTime> run_out;
  bool run_out_known = false;
  std::optional<AlertReading> seven_day;
  std::optional<AlertReading> daily_budget;
  std::optional<AlertReading> weekly_budget;
};

/// One alert to raise.
struct Alert {
  AlertKind kind = AlertKind::FIVE_HOUR;
  /// The threshold crossed, percent (100 for a budget; 0 for a run-out).
  double threshold = 0.0;
  /// The share now, percent.
  double share = 0.0;
  /// When the window, day or week ends: the alert stands until then.
  UtcTime reset{};
  AlertSource source = AlertSource::ESTIMATE;
  /// For a run-out, when the tokens are predicted to end.
  std::optional<UtcTime> run_out;

  friend bool operator==(const Alert&, const Alert&) = default;
};

/// What the rule remembers of one track: its period and the thresholds that
/// were raised in it, or already passed when the period was first seen.
struct AlertTrack {
  std::string period;
  std::vector<double> done;

  friend bool operator==(const AlertTrack&, const AlertTrack&) = default;
};

/// The rule's memory, per kind's name.
struct AlertState {
  std::map<std::string, AlertTrack, std::less<>> tracks;

  friend bool operator==(const AlertState&, const AlertState&) = default;
};

/// What one look at the figures gives.
struct AlertStep {
  std::vector<Alert> alerts;
  AlertState state;
};

/// The alerts `figures` raise after `before`. Per track: a period not seen
/// before (or first seen at all) raises nothing and counts every threshold
/// it is already at as done; in a period seen before, the thresholds newly
/// reached are done and the highest of them is raised, one alert however
/// many were passed at once. A share that falls and rises again raises
/// nothing more in the same period. Budgets have the one threshold 100 %;
/// the run-out is raised once per five-hour window.
AlertStep next_alerts(const AlertState& before, const AlertFigures& figures,
                      const AlertSettings& settings);

}  // namespace quarsmith
