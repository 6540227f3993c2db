#include "core/usage/alert_figures.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>

#include "core/sessions/calendar_periods.h"
#include "core/sessions/plan.h"

namespace quarsmith {

namespace {

using std::chrono::days;
using std::chrono::minutes;

// Readings give the provider's reset to the second, and two of them a
// second or two apart name the same window.
constexpr minutes kPeriodRounding{5};

std::string window_period(UtcTime reset) {
  const std::int64_t step = kPeriodRounding.count();
  const std::int64_t whole = std::chrono::round<minutes>(reset).time_since_epoch().count();
  const std::chrono::sys_time<minutes> at{minutes{(whole + step / 2) / step * step}};
  return fmt::format("{:%Y-%m-%dT%H:%M}Z", at);
}

// Beyond a week the screen stops naming a time; so does the rule.
constexpr double kMaxDepletionMinutes = 10'080.0;

std::optional<AlertReading> budget_reading(std::optional<double> budget, double tokens,
                                           const std::string& period, UtcTime end) {
  if (!budget) return std::nullopt;
  return AlertReading{period, tokens / *budget * 100.0, end, AlertSource::ESTIMATE};
}

}  // namespace

BudgetPeriods budget_periods(UtcTime now, const LocalZone& zone) {
  const auto today = std::chrono::floor<days>(zone.to_local(now));
  const std::chrono::local_days monday = period_start(today, CalendarPeriod::ISO_WEEK);
  return BudgetPeriods{local_day_start(today, zone),
                       local_day_start(today + days(1), zone),
                       period_label(today, CalendarPeriod::DAY),
                       local_day_start(monday, zone),
                       local_day_start(monday + days(7), zone),
                       period_label(monday, CalendarPeriod::ISO_WEEK)};
}

UtcTime local_day_start(std::chrono::local_days day, const LocalZone& zone) {
  const LocalTime local{std::chrono::duration_cast<Microseconds>(day.time_since_epoch())};
  // The offset at the instant itself, found by trying the offset of a guess:
  // twice is enough for any zone's change of offset.
  UtcTime guess{local.time_since_epoch()};
  for (int i = 0; i < 2; ++i) guess = UtcTime{local.time_since_epoch() - zone.offset_at(guess)};
  return guess;
}

std::optional<UtcTime> predicted_end(double tokens, double limit, double burn_rate, UtcTime now) {
  if (!(burn_rate > 0)) return std::nullopt;
  const double left = limit - tokens;
  if (!(left > 0)) return now;
  const double to_depletion = std::min(left / burn_rate, kMaxDepletionMinutes);
  return now + std::chrono::round<Microseconds>(
                   std::chrono::duration<double, std::ratio<60>>(to_depletion));
}

AlertFigures alert_figures(const AlertInputs& in, const AlertSettings& settings) {
  AlertFigures figures;
  if (in.official) {
    const OfficialShareNow& share = in.official->five_hour;
    figures.five_hour = AlertReading{window_period(share.read.resets_at), share.percentage,
                                     share.read.resets_at, AlertSource::OFFICIAL};
  } else if (in.window_reset) {
    const UtcTime reset = *in.window_reset;
    figures.five_hour = AlertReading{window_period(reset), usage_percent(in.tokens, in.limit),
                                     reset, AlertSource::ESTIMATE};
  }
  if (in.window_reset && in.burn_rate) {
    // As the screen tells it: against the plan and the session's own reset.
    figures.run_out_known = true;
    const std::optional<UtcTime> end = predicted_end(in.tokens, in.limit, *in.burn_rate, in.now);
    if (end && *end <= *in.window_reset) figures.run_out = end;
  }
  if (in.official && in.official->seven_day) {
    const OfficialShareNow& week = *in.official->seven_day;
    figures.seven_day = AlertReading{window_period(week.read.resets_at), week.percentage,
                                     week.read.resets_at, AlertSource::OFFICIAL};
  }
  if (in.periods) {
    figures.daily_budget =
        budget_reading(settings.daily_budget, in.day_tokens, in.periods->day, in.periods->day_end);
    figures.weekly_budget = budget_reading(settings.weekly_budget, in.week_tokens, in.periods->week,
                                           in.periods->week_end);
  }
  return figures;
}

}  // namespace quarsmith
