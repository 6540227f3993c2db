#pragma once

// What the dashboard keeps between refresh cycles, for the screen to read.

#include <optional>
#include <string>

#include "core/usage/usage_data.h"

namespace quarsmith {

/// What the dashboard knows between refresh cycles: the usage figures the
/// refresh cycle leaves, its outcome, and what the cost box remembers; read
/// by the screen.
struct DisplayState : UsageData {
  /// Message of the latest failed refresh cycle; none after a good one.
  std::optional<std::string> error_message;
  /// Highest cost shown so far in the cost box; it never goes down.
  double last_cost = 0.0;
};

}  // namespace quarsmith
