#include "core/usage/status_figures.h"

#include <algorithm>
#include <utility>

#include "core/sessions/burn_rate.h"
#include "core/sessions/sessions.h"
#include "core/usage/usage_refresh.h"
#include "utils/debug_log.h"

namespace quarsmith {

StatusFigures status_figures(const PlanChoice& plan, const Session* active, UsageAnalyzer& analyzer,
                             const Clock& clock) {
  StatusFigures f;
  f.plan = plan.plan;
  f.limit = plan_allowance(plan);
  // Plan and limit are already set at this point, so they show even when no session is running.
  if (active == nullptr) return f;
  const UtcTime now = clock.now();
  f.active = true;
  f.tokens = active->weighted_tokens();
  f.percent = usage_percent(f.tokens, static_cast<double>(f.limit));
  f.burn_rate = choose_burn_rate(analyzer, *active, clock).tokens_per_minute;
  f.reset = active->end_time.utc;
  // A session whose end has just passed gives zero instead of a negative time.
  f.time_left = std::max(f.reset - now, Microseconds::zero());
  return f;
}

// Avoids walking entries where a tally's first and last times settle the matter. With `from` at
// 10:00, a tally from 08:00 to 09:30 is skipped, one starting at 10:15 is added whole, and one
// from 09:30 to 11:00 is counted entry by entry.
double weighted_tokens_since(const UsageSummary& summary, UtcTime from) {
  double tokens = 0.0;
  for (const SessionTally& tally : summary.older) {
    if (tally.last < from) continue;
    if (tally.first >= from) {
      tokens += tally.weighted_tokens;
      continue;
    }
    for (const WeightedEntry& entry : tally.entries) {
      if (entry.time >= from) tokens += entry.weighted_tokens;
    }
  }
  for (const Session& session : summary.recent) {
    for (const UsageEntry& entry : session.entries) {
      if (entry.timestamp.utc >= from) tokens += entry.weighted_tokens();
    }
  }
  return tokens;
}

double weighted_tokens_since(const std::vector<Session>& sessions, UtcTime from) {
  double tokens = 0.0;
  for (const Session& session : sessions) {
    if (session.end_time.utc <= from) continue;
    for (const UsageEntry& entry : session.entries) {
      if (entry.timestamp.utc >= from) tokens += entry.weighted_tokens();
    }
  }
  return tokens;
}

StatusFigures read_status_figures(const Config& config, const Environment& env, const Clock& clock,
                                  SummarySource* source,
                                  std::vector<std::filesystem::path>* unreadable,
                                  const OfficialFigures& official,
                                  const std::vector<OfficialReading>& readings,
                                  const BudgetPeriods* periods, std::vector<std::string>* notices,
                                  EarlyListing* early) {
  const UtcTime now = clock.now();
  SessionManager manager(config.values().session_hours.value(), clock);
  UsageSummary summary =
      load_usage_summary(env, manager, now, source, unreadable,
                         history_place(env, config.history_enabled()), notices, early);
  const PlanChoice plan = detect_plan(config.values().claude_plan.value().name,
                                      env.get("CLAUDE_PLAN"), summary.totals(), now);

  std::optional<OfficialReading> reading;
  std::optional<OfficialNow> carried;
  if (!official.empty()) {
    reading = OfficialReading{now, official, 0.0, std::nullopt};
    if (official.five_hour) {
      reading->window_tokens =
          weighted_tokens_since(summary, official.five_hour->resets_at - OFFICIAL_SHORT_WINDOW);
    }
    if (official.seven_day) {
      reading->week_tokens =
          weighted_tokens_since(summary, official.seven_day->resets_at - OFFICIAL_LONG_WINDOW);
    }
  } else if (!readings.empty()) {
    carried = official_now(
        readings, now, [&summary](UtcTime from) { return weighted_tokens_since(summary, from); });
  }

  double day_tokens = 0.0;
  double week_tokens = 0.0;
  if (periods != nullptr) {
    day_tokens = weighted_tokens_since(summary, periods->day_start);
    week_tokens = weighted_tokens_since(summary, periods->week_start);
  }

  // A status line writes no debug log, whatever the settings say.
  AnalyzerSettings settings = analyzer_settings(config);
  settings.debug_mode = false;
  NullDebugLog unused_log;
  UsageAnalyzer analyzer(settings, clock, unused_log);
  // Older sessions lie beyond every look-back, so the analyzer needs only
  // the recent ones, as on the dashboard.
  analyzer.analyze_sessions(std::move(summary.recent));
  StatusFigures figures =
      status_figures(plan, manager.active_session_in(analyzer.sessions()), analyzer, clock);
  figures.official = reading;
  figures.official_now = carried;
  figures.day_tokens = day_tokens;
  figures.week_tokens = week_tokens;
  if (carried) figures.implied_limit = carried->five_hour.allowance;
  return figures;
}

}  // namespace quarsmith
