#pragma once

// What the alerts read of the settings, all of it in section `limits`. Kept
// apart from Config's own accessors: the keys are optional, so a settings
// file written before alerts existed reads the same and is written the same.

#include <optional>
#include <string>
#include <vector>

#include "core/settings/config.h"

namespace quarsmith {

/// The shares, in percent, whose upward crossing raises an alert unless the
/// settings say otherwise.
inline constexpr double DEFAULT_ALERT_THRESHOLDS[] = {50.0, 80.0, 90.0};

/// How long the alert command may run, in seconds, unless the settings say
/// otherwise.
inline constexpr double DEFAULT_ALERT_COMMAND_SECONDS = 10.0;

/// The alert settings of one run.
struct AlertSettings {
  /// `alerts`: false silences every channel.
  bool enabled = true;
  /// Ascending, each above 0: `alert_thresholds` (percent, or fractions of 1
  /// such as 0.8), else 50 %, `warning_threshold` and 90 %.
  std::vector<double> thresholds{std::begin(DEFAULT_ALERT_THRESHOLDS),
                                 std::end(DEFAULT_ALERT_THRESHOLDS)};
  /// `daily_budget` (or `--budget`) and `weekly_budget`, weighted tokens.
  std::optional<double> daily_budget;
  std::optional<double> weekly_budget;
  /// `alert_command`: the program and its arguments, never handed to a
  /// shell; empty for none.
  std::vector<std::string> command;
  /// `alert_command_timeout`: seconds until the command is killed.
  double command_seconds = DEFAULT_ALERT_COMMAND_SECONDS;

  friend bool operator==(const AlertSettings&, const AlertSettings&) = default;
};

/// Reads the alert settings of `config`. A value of the wrong kind is left
/// at its default with a line in `warnings`, so a typo never stops a run.
AlertSettings alert_settings(const Config& config, std::vector<std::string>* warnings = nullptr);

/// A threshold as the settings may give it: a fraction of 1 (0.8) or a
/// percentage (80); nothing for 0, negative or non-numbers.
std::optional<double> threshold_percent(double value);

}  // namespace quarsmith
