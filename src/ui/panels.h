#pragma once

// The seven panels of the active-session screen: TOKEN-LEVEL, SESSION-TIMER,
// MONATS-SESSIONS, LIVE STATISTICS, SYSTEM METRICS (or the one "Burn: " line),
// PROGNOSE & ZEITFENSTER and KOSTEN-TRACKER, with the empty lines between them
// that the display mode keeps.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sessions/analyzer.h"
#include "models/session.h"
#include "ui/display_state.h"
#include "ui/screen.h"
#include "utils/clock.h"

namespace quarsmith {

/// The burn rate the panels show and the look-back it was measured over.
struct BurnRateChoice {
  double tokens_per_minute = 0.0;
  int lookback_hours = 1;

  friend bool operator==(const BurnRateChoice&, const BurnRateChoice&) = default;
};

/// Share of `limit` that `tokens` take, in percent; 0 for a limit that is not
/// positive. Not clamped: above the limit it exceeds 100.
double usage_percent(double tokens, double limit);

/// How a usage share is shown: from 90 % critical, from 50 % a warning, below
/// that optimal. The bounds are inclusive and compare the unrounded share.
struct TokenBand {
  std::string_view indicator;  ///< "🔴", "🟡" or "🟢"
  std::string_view status;     ///< "KRITISCH", "WARNUNG " or "OPTIMAL "
  std::string_view colour;     ///< RED, YELLOW or GREEN
  std::string_view cell;       ///< the bar's filled cell
};
TokenBand token_band(double usage_pct);

/// Icon and colour of a burn rate: above 1000 a fire in red, above 500 a
/// warning sign in yellow, else a check mark in green.
struct BurnLevel {
  std::string_view icon;
  std::string_view colour;
};
BurnLevel burn_level(double burn_rate);

/// The first positive pause-adjusted burn rate over 1, 2, 6 and 12 hours.
/// When none is positive: the weighted tokens of `active`'s entries of the
/// last 30 minutes over the minutes they span (a minute at least), capped at
/// the analyzer's maximum, with the look-back left at 1 hour.
BurnRateChoice choose_burn_rate(UsageAnalyzer& analyzer, const Session& active, const Clock& clock);

/// When the tokens run out: the local time "HH:MM" while that lies within
/// `active`'s window, ">n.nh" or ">n.n Tage" beyond it (a week at most),
/// "LIMIT +n%" once the reserve is used up, "Keine Nutzung" without a burn
/// rate.
std::string predicted_end_text(double burn_rate, double tokens_left, double token_limit,
                               UtcTime now, const Session& active, const LocalZone& zone);

/// Appends the panels for `active` in `mode`. The cost box (not drawn in very
/// compact mode) raises `state.last_cost`; in debug mode the burn-rate choice
/// is appended to the context's debug log.
void append_session_panels(std::vector<std::string>& lines, DisplayState& state,
                           const ScreenContext& context, const Session& active, DisplayMode mode);

}  // namespace quarsmith
