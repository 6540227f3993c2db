#pragma once

// The one-line status for shell prompts, tmux and the assistant's own status
// line, and the same figures as JSON. The figures come from the functions the
// dashboard's panels use, so both show the same at the same moment.

#include <cstdint>
#include <optional>
#include <string>

#include "core/sessions/analyzer.h"
#include "core/sessions/plan.h"
#include "core/settings/config.h"
#include "core/store/usage_store.h"
#include "models/instant.h"
#include "models/session.h"
#include "utils/clock.h"
#include "utils/environment.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// Widest status line, in terminal columns.
inline constexpr int STATUS_MAX_COLUMNS = 80;

/// What a status line shows.
struct StatusFigures {
  /// The detected plan key; none when CLAUDE_PLAN names no known plan.
  std::optional<std::string> plan;
  /// Allowance of the plan in weighted tokens.
  std::int64_t limit = 0;
  /// Whether a session is running; the figures below are 0 without one.
  bool active = false;
  /// Weighted tokens of the active session.
  double tokens = 0.0;
  /// `tokens` as a share of `limit`, in percent, not clamped.
  double percent = 0.0;
  /// Weighted tokens per minute, chosen as the panels choose it.
  double burn_rate = 0.0;
  /// End of the active session's window.
  UtcTime reset{};
  /// From now to `reset`, never negative.
  Microseconds time_left{0};
};

/// The figures for `plan` and the active session (null without one), at the
/// clock's "now". `analyzer` must have been fed the sessions `active` belongs
/// to; it is asked for burn rates exactly as the panels ask it.
StatusFigures status_figures(const PlanChoice& plan, const Session* active, UsageAnalyzer& analyzer,
                             const Clock& clock);

/// "🐺 Max5 42.1% 92,620/220,000 · 🔥 1,234/min · Reset 15:00 (1h 12m)", or
/// "🐺 Max5 · Keine aktive Session". Usage, burn rate and the last half hour
/// take the dashboard's colours when `color`. Never wider than
/// STATUS_MAX_COLUMNS: an absurd figure that would push it wider gives the
/// line cut short, without colours. No line feed.
std::string format_status_line(const StatusFigures& figures, const LocalZone& local_zone,
                               bool color);

/// The figures as one JSON object on one line (no line feed), the reset in
/// `local_zone` with its offset; reset and seconds are null without a session.
std::string format_status_json(const StatusFigures& figures, const LocalZone& local_zone);

/// One status reading without colour decisions or output: reads the last 30
/// days of logs, organizes them, settles the plan as the dashboard does
/// (settings, then CLAUDE_PLAN, then usage) without storing it, and gives
/// the line or the JSON object, without a line feed. Errors pass through
/// (QuarsmithPathError when there is no Claude data directory).
/// `source`, when given, learns how the sessions came about; `unreadable`
/// the folders below the data directory that could not be read.
std::string status_text(const Config& config, const Environment& env, const Clock& clock,
                        const LocalZone& local_zone, bool json, bool color,
                        SummarySource* source = nullptr,
                        std::vector<std::filesystem::path>* unreadable = nullptr);

}  // namespace quarsmith
