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
#include "ui/screen_lines.h"
#include "ui/texts.h"
#include "utils/clock.h"

namespace quarsmith {

/// How a usage share is shown: from 90 % critical, from 50 % a warning, below
/// that optimal. The bounds are inclusive and compare the unrounded share.
struct TokenBand {
  std::string_view indicator;  ///< "🔴", "🟡" or "🟢"
  std::string_view status;     ///< "KRITISCH", "WARNUNG " or "OPTIMAL " (8 columns)
  std::string_view colour;     ///< RED, YELLOW or GREEN
  std::string_view cell;       ///< the bar's filled cell
};
TokenBand token_band(double usage_pct, Language language = Language::GERMAN);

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
/// rate (in German; `language` chooses).
std::string predicted_end_text(double burn_rate, double tokens_left, double token_limit,
                               UtcTime now, const Session& active, const LocalZone& zone,
                               Language language = Language::GERMAN,
                               ClockStyle clock = ClockStyle::H24);

/// The provider's reading as the TOKEN-LEVEL box shows it under the bar:
/// "Offiziell 5h 42% Reset 15:00 · 7d 18% · Mi 03:00 · vor 3m · Limit
/// ≈812,000", the shares in the colours of their band, shortened to fit the
/// box. `reading` must hold the five-hour window; `implied` is left out when
/// none. The week is `seven_day_now` when given ("7d ≈20%" when carried
/// forward), else the reading's. The words, the clock times and the limit's
/// separators follow `settings`.
std::string official_reading_text(const OfficialReading& reading, std::optional<double> implied,
                                  UtcTime now, const LocalZone& zone,
                                  const std::optional<OfficialShareNow>& seven_day_now = {},
                                  const ScreenSettings& settings = {});

/// What the panels show that is measured rather than drawn, taken once per
/// screen whichever layout then fits.
struct PanelFigures {
  double token_limit = 0.0;
  double usage_pct = 0.0;
  double tokens_left = 0.0;
  UtcTime now;
  Microseconds to_reset{0};  ///< never negative
  BurnRateChoice burn;
  PauseInfo pauses;
  /// The cost box's figure: the highest active-session cost seen so far.
  double shown_cost = 0.0;
};

/// Asks the analyzer for the burn rate and the pauses (in debug mode the
/// choice goes to the context's debug log) and works out the shared figures.
PanelFigures measure_panels(const DisplayState& state, const ScreenContext& context,
                            const Session& active);

/// Appends the panels for `active` in `mode`, each line marked with its part.
/// Draws only: the caller keeps `figures.shown_cost` when the cost box (not
/// drawn in very compact mode) is on the screen it shows.
void append_session_panels(ScreenLines& lines, const DisplayState& state,
                           const ScreenContext& context, const Session& active,
                           const PanelFigures& figures, DisplayMode mode);

}  // namespace quarsmith
