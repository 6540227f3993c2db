#pragma once

// The alerts of a status run: the status line is run by the assistant and
// by tmux many times a minute, from many sessions, so a crossing is raised
// once through the state every run shares, and by the desktop and the
// user's alert command only: the line itself never carries an escape.

#include <optional>
#include <string>
#include <vector>

#include "core/settings/alert_settings.h"
#include "core/usage/alert_figures.h"
#include "core/usage/status_figures.h"
#include "ui/texts.h"
#include "utils/environment.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// Whether a status run raises alerts: the settings allow them and TERM is
/// not "dumb".
bool status_alerts_wanted(const AlertSettings& settings, const Environment& env);

/// The crossing rule's inputs from a status run's figures: the provider's
/// share handed in (taken as it is) or carried forward, else ours.
AlertInputs status_alert_inputs(const StatusFigures& figures, UtcTime now,
                                const std::optional<BudgetPeriods>& periods);

/// What raising a status run's alerts gave.
struct StatusAlertsRaised {
  /// Lines for the debug log: helper programs that failed.
  std::vector<std::string> failures;
  /// With the test alert, one line for standard error naming the channels
  /// it went out by (or saying there is none).
  std::optional<std::string> test_report;
};

/// Raises the alerts `figures` cross (through the shared state in the state
/// folder of `env`; none without one), and the test alert when `test`, by
/// notify-send and the alert command, and waits for them within their
/// limits.
StatusAlertsRaised raise_status_alerts(const AlertSettings& settings, const StatusFigures& figures,
                                       const std::optional<BudgetPeriods>& periods,
                                       const Environment& env, const LocalZone& zone, UtcTime now,
                                       bool test, Language language = Language::GERMAN);

}  // namespace quarsmith
