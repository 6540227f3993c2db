#pragma once

// The figures of a status line, worked out by the same rules the dashboard's
// panels use, so both show the same at the same moment.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/sessions/analyzer.h"
#include "core/sessions/plan.h"
#include "core/settings/config.h"
#include "core/store/official_now.h"
#include "core/store/usage_store.h"
#include "core/usage/alert_figures.h"
#include "models/instant.h"
#include "models/official_reading.h"
#include "models/session.h"
#include "utils/clock.h"
#include "utils/environment.h"

namespace quarsmith {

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
  /// The provider's figures this run was handed, read at "now", with our
  /// tokens in their five-hour window; none when it was handed none.
  std::optional<OfficialReading> official;
  /// The allowance the provider's figures of the current window imply
  /// (implied_limit); none without enough of them.
  std::optional<double> implied_limit;
  /// Without figures handed in: the provider's share carried forward from the
  /// readings kept (official_now); none without a fresh one.
  std::optional<OfficialNow> official_now;
  /// Our weighted tokens since the start of the day and of the week that
  /// read_status_figures was asked about (0 when it was not).
  double day_tokens = 0.0;
  double week_tokens = 0.0;
};

/// Weighted tokens of the entries of `summary` at or after `from`. Exact
/// while `from` lies within the longest burn-rate look-back, as the start of
/// a running five-hour window does.
double weighted_tokens_since(const UsageSummary& summary, UtcTime from);

/// Weighted tokens of the entries of `sessions` at or after `from`.
double weighted_tokens_since(const std::vector<Session>& sessions, UtcTime from);

/// The figures for `plan` and the active session (null without one), at the
/// clock's "now". `analyzer` must have been fed the sessions `active` belongs
/// to; it is asked for burn rates exactly as the panels ask it.
StatusFigures status_figures(const PlanChoice& plan, const Session* active, UsageAnalyzer& analyzer,
                             const Clock& clock);

/// One status reading: reads the last 30 days of logs (through the store),
/// organizes them, settles the plan as the dashboard does (settings, then
/// CLAUDE_PLAN, then usage) without storing it, and gives its figures at the
/// clock's "now". Errors pass through (QuarsmithPathError when there is no
/// Claude data directory). `source`, when given, learns how the sessions
/// came about; `unreadable` the folders below the data directory that could
/// not be read. With `official` figures that are not empty, `official` of
/// the result holds them (implied_limit is left to the caller, who keeps
/// the readings). Without them, `official_now` of the result is worked out
/// from `readings` (in time order) and our tokens now. With `periods`, the
/// day's and week's tokens are counted too (for the budgets' alerts).
/// `notices` gets what the history archive had to say. The logs come from
/// `early` when it listed them.
StatusFigures read_status_figures(const Config& config, const Environment& env, const Clock& clock,
                                  SummarySource* source = nullptr,
                                  std::vector<std::filesystem::path>* unreadable = nullptr,
                                  const OfficialFigures& official = {},
                                  const std::vector<OfficialReading>& readings = {},
                                  const BudgetPeriods* periods = nullptr,
                                  std::vector<std::string>* notices = nullptr,
                                  EarlyListing* early = nullptr);

}  // namespace quarsmith
