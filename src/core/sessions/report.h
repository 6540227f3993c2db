#pragma once

// Usage history summed by day, ISO week, month or five-hour window: the
// figures of a report, before any layout. Pure: entries, sessions, the local
// zone and the plan come in, rows go out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sessions/calendar_periods.h"
#include "core/sessions/plan.h"
#include "models/session.h"
#include "models/usage.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// What a report sums by.
enum class ReportPeriod { DAILY, WEEKLY, MONTHLY, WINDOWS };

/// "daily", "weekly", "monthly", "windows".
std::string_view to_string(ReportPeriod period);
/// The period a name on the command line stands for; nothing for others.
std::optional<ReportPeriod> report_period(std::string_view name);

/// Local calendar days, both ends included; an absent end is open.
struct DayRange {
  std::optional<std::chrono::local_days> since;
  std::optional<std::chrono::local_days> until;

  bool holds(std::chrono::local_days day) const {
    return (!since || day >= *since) && (!until || day <= *until);
  }
};

/// The range the command line's `--since` and `--until` texts give. Throws
/// std::invalid_argument "--since expects a date as YYYY-MM-DD, not {text}"
/// (likewise for --until) and "--since {since} lies after --until {until}".
DayRange parse_day_range(const std::optional<std::string>& since,
                         const std::optional<std::string>& until);

/// Sums of some entries.
struct UsageFigures {
  TokenCount tokens;
  double weighted_tokens = 0.0;
  /// By the sessions' rule: the logged cost wherever the line stated one,
  /// zero included, else the list price.
  double cost_usd = 0.0;
  /// Each model that occurs, in the order of ModelType.
  std::vector<ModelType> models;

  void add(const UsageEntry& entry);
  void add(const UsageFigures& other);
};

/// One line of a report: one period, or one window.
struct ReportRow {
  /// "2025-06-14", "2026-W51", "2025-06"; a window's local start,
  /// "2025-06-14 21:00".
  std::string period;
  /// A window's start in the local zone, with its offset; calendar rows
  /// leave it at the epoch.
  Instant start;
  UsageFigures figures;
  /// The same figures per model, in the order of ModelType.
  std::vector<std::pair<ModelType, UsageFigures>> by_model;
  /// Windows only: share of the allowance in percent, not capped.
  double share_percent = 0.0;
  /// Windows only: weighted tokens above the allowance.
  bool over_allowance = false;
  /// Windows only: the window the dashboard shows as running now.
  bool running = false;
};

/// A whole report: rows in time order and their totals.
struct Report {
  ReportPeriod period = ReportPeriod::DAILY;
  DayRange range;
  std::vector<ReportRow> rows;
  UsageFigures totals;
  /// Windows only: the plan detected and its allowance per window.
  PlanChoice plan;
  std::int64_t allowance = 0;
};

/// The report of `entries` (in any order) by local day, ISO week or month in
/// `zone`, keeping the entries whose local day lies in `range`.
Report calendar_report(std::span<const UsageEntry* const> entries, CalendarPeriod period,
                       const DayRange& range, const LocalZone& zone);

/// The report of `sessions` (as the organizer gives them), one row per
/// session whose start's local day lies in `range`, measured against
/// `plan`'s allowance. `running` (may be null) is the session running now.
Report window_report(const std::vector<Session>& sessions, const DayRange& range,
                     const LocalZone& zone, const PlanChoice& plan, const Session* running);

/// The sessions' totals as a dashboard that read the entries stamped at or
/// after `cut` would have them: only those entries count, and sessions left
/// without any go. For settling the plan as the dashboard does.
std::vector<SessionTotal> session_totals_since(const std::vector<Session>& sessions, UtcTime cut);

}  // namespace quarsmith
