#include "ui/dashboard_alerts.h"

#include <fmt/format.h>

#include <ostream>
#include <vector>

#include "core/sessions/usage_summary.h"
#include "core/store/alert_state.h"
#include "ui/alert_view.h"

namespace quarsmith {

bool dashboard_alerts_wanted(const AlertSettings& settings, const Environment& env,
                             bool output_is_terminal) {
  return settings.enabled && output_is_terminal && env.get("TERM") != "dumb";
}

double dashboard_tokens_since(const DisplayState& state, UtcTime from) {
  static const std::vector<SessionTally> kNone;
  const std::vector<SessionTally>& older = state.older_sessions ? *state.older_sessions : kNone;
  double tokens = 0.0;
  std::optional<UtcTime> first_held;
  if (!older.empty()) {
    first_held = older.front().start;
  } else if (!state.current_sessions.empty()) {
    first_held = state.current_sessions.front().start_time.utc;
  }
  for (const SessionTotal& total : state.session_totals) {
    if (first_held && total.start >= *first_held) continue;
    if (total.start >= from) tokens += total.weighted_tokens;
  }
  return add_weighted_since(tokens, older, state.current_sessions.list(), from);
}

DashboardAlerts::DashboardAlerts(AlertSettings settings,
                                 std::optional<std::filesystem::path> shared_dir, bool inside_tmux,
                                 Language language)
    : settings_(std::move(settings)),
      shared_dir_(std::move(shared_dir)),
      inside_tmux_(inside_tmux),
      language_(language),
      programs_(settings_, language) {}

void DashboardAlerts::look(const AlertInputs& inputs, DisplayState& state, std::ostream& out,
                           const LocalZone& zone, DebugLog& debug_log, bool debug) {
  report(programs_.poll(), debug_log, debug);
  const AlertFigures figures = alert_figures(inputs, settings_);
  std::vector<Alert> alerts;
  if (shared_dir_) {
    alerts = raise_shared_alerts(*shared_dir_, figures, settings_);
  } else {
    AlertStep step = next_alerts(own_state_, figures, settings_);
    own_state_ = std::move(step.state);
    alerts = std::move(step.alerts);
  }
  for (const Alert& alert : alerts) raise(alert, state, out, zone, debug_log, debug);
}

void DashboardAlerts::raise(const Alert& alert, DisplayState& state, std::ostream& out,
                            const LocalZone& zone, DebugLog& debug_log, bool debug) {
  const std::string text = alert_text(alert, zone, language_);
  out << terminal_alert(ALERT_TITLE, text, inside_tmux_) << std::flush;
  state.shown_alert = ShownAlert{text, alert.reset};
  report(programs_.run_command(alert, zone), debug_log, debug);
}

void DashboardAlerts::report(const std::vector<std::string>& failures, DebugLog& debug_log,
                             bool debug) {
  if (!debug) return;
  for (const std::string& failure : failures) debug_log.append("Alert: " + failure + "\n");
}

}  // namespace quarsmith
