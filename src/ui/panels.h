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
#include "core/sessions/burn_rate.h"
#include "core/sessions/plan.h"
#include "models/session.h"
#include "ui/display_state.h"
#include "ui/screen.h"
#include "utils/clock.h"

namespace quarsmith {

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
