#pragma once

// The burn rate a run shows: the rule that picks one figure from the
// analyzer's look-backs, shared by the dashboard's panels and the status line.

#include <vector>

#include "core/sessions/analyzer.h"
#include "models/instant.h"
#include "models/session.h"
#include "utils/clock.h"

namespace quarsmith {

/// The burn rate shown and the look-back it was measured over.
struct BurnRateChoice {
  double tokens_per_minute = 0.0;
  int lookback_hours = 1;

  friend bool operator==(const BurnRateChoice&, const BurnRateChoice&) = default;
};

/// The session's entries stamped within the last 30 minutes before `now`.
std::vector<const UsageEntry*> recent_entries(const Session& session, UtcTime now);

/// The first positive pause-adjusted burn rate over 1, 2, 6 and 12 hours.
/// When none is positive: the weighted tokens of `active`'s entries of the
/// last 30 minutes over the minutes they span (a minute at least), capped at
/// the analyzer's maximum, with the look-back left at 1 hour.
BurnRateChoice choose_burn_rate(UsageAnalyzer& analyzer, const Session& active, const Clock& clock);

}  // namespace quarsmith
