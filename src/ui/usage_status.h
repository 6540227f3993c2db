#pragma once

// The one-line status for shell prompts, tmux and the assistant's own status
// line, and the same figures as JSON: text from figures it is given.

#include <cstdint>
#include <optional>
#include <string>

#include "core/usage/status_figures.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// Widest status line, in terminal columns.
inline constexpr int STATUS_MAX_COLUMNS = 80;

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

}  // namespace quarsmith
