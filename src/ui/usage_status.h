#pragma once

// The one-line status for shell prompts, tmux and the assistant's own status
// line, and the same figures as JSON: text from figures it is given.

#include <cstdint>
#include <optional>
#include <string>

#include "core/usage/status_figures.h"
#include "ui/texts.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// Marks a share of the provider's carried forward from an older reading.
inline constexpr std::string_view CARRIED_MARK = "≈";

/// Widest status line, in terminal columns.
inline constexpr int STATUS_MAX_COLUMNS = 80;

/// "🐺 Max5 42.1% 92,620/220,000 · 🔥 1,234/min · Reset 15:00 (1h 12m)", or
/// "🐺 Max5 · Keine aktive Session". Usage, burn rate and the last half hour
/// take the dashboard's colours when `color`. Never wider than
/// STATUS_MAX_COLUMNS: an absurd figure that would push it wider gives the
/// line cut short, without colours. No line feed.
///
/// With the provider's figures the line leads with them, marked as such:
/// "🐺 Offiziell 5h 42% Reset 15:00 · 7d 18% · Mi 03:00 │ " and then the
/// estimate as above, which gives up its countdown, its reset, its tokens and
/// its burn rate, then the week its reset, the estimate itself, and at last
/// the seven-day figure, until the line fits `max_columns`. Without figures
/// handed in, those carried forward from a fresh reading lead in the same
/// way, a carried share marked with CARRIED_MARK: "5h ≈60%". Its words are
/// German unless `language` chooses otherwise.
std::string format_status_line(const StatusFigures& figures, const LocalZone& local_zone,
                               bool color, int max_columns = STATUS_MAX_COLUMNS,
                               Language language = Language::GERMAN);

/// The width a status line with the provider's figures may take: COLUMNS
/// when it holds a whole number above 0, else STATUS_MAX_COLUMNS.
int status_columns(const std::optional<std::string>& columns);

/// The figures as one JSON object on one line (no line feed), the reset in
/// `local_zone` with its offset; reset and seconds are null without a session.
/// Last come "official" (the provider's windows, each with its share as read,
/// its reset in `local_zone` and its share now, or null; when they were read
/// and how many seconds ago) and "implied_limit", each null without. Without
/// figures handed in, "official" holds those carried forward.
std::string format_status_json(const StatusFigures& figures, const LocalZone& local_zone);

}  // namespace quarsmith
