#pragma once

// Usage history summed by day, ISO week, month or five-hour window: the
// figures of a report, before any layout. Pure: lines, prices, sessions, the
// local zone and the plan come in, rows go out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sessions/billed_responses.h"
#include "core/sessions/calendar_periods.h"
#include "core/sessions/plan.h"
#include "core/sessions/price_table.h"
#include "core/sessions/span_sums.h"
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

/// Sums over some responses and lines, in two measures: the billed one
/// (each response once, at list prices, cache included) and the dashboard's
/// weighted tokens (each line on its own, weighted by model class).
struct UsageFigures {
  /// Billed: the responses and their figures.
  std::int64_t responses = 0;
  TokenCount tokens;
  /// Billed: the logged cost wherever a response's line states one, else
  /// the list prices; in cost units (COST_UNITS_PER_USD), so that sums are
  /// exact in any order.
  std::int64_t cost_units = 0;
  /// The dashboard's weighted tokens in fifths of a token, which every
  /// model weight makes a whole number: sums stay exact.
  std::int64_t weighted_fifths = 0;
  /// The models that occur, as report_label names them, in text order.
  std::vector<std::string> models;

  double weighted_tokens() const { return static_cast<double>(weighted_fifths) / 5.0; }
  double cost_usd() const { return static_cast<double>(cost_units) / COST_UNITS_PER_USD; }
  void add(const UsageFigures& other);
};

/// Figures of one model.
struct ModelFigures {
  std::string model;
  UsageFigures figures;
};

/// Figures of one project, with its models.
struct ProjectFigures {
  /// The working folder, the home folder shown as "~".
  std::string project;
  UsageFigures figures;
  std::vector<ModelFigures> by_model;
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
  /// The same figures per model, in text order.
  std::vector<ModelFigures> by_model;
  /// The same figures per project, in text order.
  std::vector<ProjectFigures> by_project;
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
  /// Responses in the range whose model had no known price (priced as
  /// Sonnet 4.x).
  std::int64_t unpriced_responses = 0;
  /// Windows only: the plan detected and its allowance per window.
  PlanChoice plan;
  std::int64_t allowance = 0;
};

/// What every report is summed from.
struct ReportInput {
  /// The usage lines of every log, the reader's duplicates dropped, in any
  /// order.
  std::span<const ResponseLine> lines;
  const PriceTable* prices = nullptr;
  /// The user's home folder, shown as "~" at the start of a project; empty
  /// for none.
  std::string home;
  /// Which breakdowns the rows get: by model, by project, or by project and
  /// within each by model.
  bool by_model = false;
  bool by_project = false;
  /// By the machine each line was read on instead of by project (the rows'
  /// by_project then holds machines).
  bool by_machine = false;
  /// Calendar reports: what the lines before `lines_from` gave, summed
  /// over spans that each lie within one local day of the report's zone
  /// (local_day_spans). The lines then count only from there: responses
  /// whose earliest line lies before it, and lines stamped before it, are in
  /// the sums.
  std::span<const SpanSum> sums = {};
  std::optional<UtcTime> lines_from = std::nullopt;
};

/// The report of `input` by local day, ISO week or month in `zone`: each
/// response on the day of its earliest line, each line's weighted tokens on
/// its own, keeping those whose local day lies in `range`.
Report calendar_report(const ReportInput& input, CalendarPeriod period, const DayRange& range,
                       const LocalZone& zone);

/// The report of `sessions` (as the organizer gives them from the entries
/// of `input`), one row per session whose start's local day lies in
/// `range`, measured against `plan`'s allowance; each response counts in the
/// window of its earliest line. `running` (may be null) is the session
/// running now.
Report window_report(const ReportInput& input, const std::vector<Session>& sessions,
                     const DayRange& range, const LocalZone& zone, const PlanChoice& plan,
                     const Session* running);

/// The sessions' totals as a dashboard that read the entries stamped at or
/// after `cut` would have them: only those entries count, and sessions left
/// without any go. For settling the plan as the dashboard does.
std::vector<SessionTotal> session_totals_since(const std::vector<Session>& sessions, UtcTime cut);

}  // namespace quarsmith
