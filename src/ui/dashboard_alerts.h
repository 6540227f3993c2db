#pragma once

// The dashboard's alerts: each turn looks at the figures, and a crossing
// rings the terminal's bell, asks the terminal for a desktop notification,
// puts a line in the banner and runs the alert command.

#include <filesystem>
#include <iosfwd>
#include <optional>

#include "core/settings/alert_settings.h"
#include "core/usage/alert_figures.h"
#include "ui/alert_dispatch.h"
#include "ui/display_state.h"
#include "utils/debug_log.h"
#include "utils/environment.h"

namespace quarsmith {

/// Whether a dashboard raises alerts: the settings allow them, its output is
/// a terminal and TERM is not "dumb".
bool dashboard_alerts_wanted(const AlertSettings& settings, const Environment& env,
                             bool output_is_terminal);

/// Our weighted tokens stamped at or after `from` as the dashboard's state
/// knows them: the entries of the sessions it holds, and the sessions before
/// those (which a first turn from the summary cache holds only as totals)
/// counted whole where they start at or after `from`.
double dashboard_tokens_since(const DisplayState& state, UtcTime from);

/// The alerts of one dashboard run.
class DashboardAlerts {
 public:
  /// With `shared_dir`, the state is the one every run shares (raise_shared_alerts);
  /// without, this run's own.
  DashboardAlerts(AlertSettings settings, std::optional<std::filesystem::path> shared_dir,
                  bool inside_tmux, Language language = Language::GERMAN);

  /// Looks at `inputs` and raises what they cross: the escapes go to `out`,
  /// the banner line into `state`, failures of helper programs (also of
  /// earlier turns) to `debug_log` when `debug` is on.
  void look(const AlertInputs& inputs, DisplayState& state, std::ostream& out,
            const LocalZone& zone, DebugLog& debug_log, bool debug);

  /// Whether the settings name a budget, so the day's and week's tokens are
  /// worth counting.
  bool wants_budgets() const {
    return settings_.daily_budget.has_value() || settings_.weekly_budget.has_value();
  }

  /// Raises `alert` on every channel at once (also the test alert).
  void raise(const Alert& alert, DisplayState& state, std::ostream& out, const LocalZone& zone,
             DebugLog& debug_log, bool debug);

 private:
  void report(const std::vector<std::string>& failures, DebugLog& debug_log, bool debug);

  AlertSettings settings_;
  std::optional<std::filesystem::path> shared_dir_;
  bool inside_tmux_;
  Language language_;
  AlertState own_state_;
  AlertPrograms programs_;
};

}  // namespace quarsmith
