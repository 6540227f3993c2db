#pragma once

#include <optional>
#include <string>

#include "core/usage/usage_data.h"
#include "models/instant.h"

namespace quarsmith {

/// The latest alert, as the banner shows it until its period ends.
struct ShownAlert {
  std::string text;
  UtcTime until{};
};

/// What the dashboard knows between refresh cycles: the usage figures the
/// refresh cycle leaves, its outcome, and what the cost box remembers; read
/// by the screen.
struct DisplayState : UsageData {
  /// Message of the latest failed refresh cycle; none after a good one.
  std::optional<std::string> error_message;
  /// Highest cost shown so far in the cost box; it never goes down.
  double last_cost = 0.0;
  /// The latest alert raised; the banner shows it while `until` lies ahead.
  std::optional<ShownAlert> shown_alert;
  /// The burn rate the latest screen showed, for the alerts' predicted end;
  /// none before a screen with a session.
  std::optional<double> shown_burn_rate;
};

}  // namespace quarsmith
