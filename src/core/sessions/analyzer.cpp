#include "core/sessions/analyzer.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>

#include "utils/numbers.h"

namespace quarsmith {

namespace {

using std::chrono::hours;
using std::chrono::minutes;

// The pause ratio is defined on seconds as a real number.
double to_seconds(Microseconds span) {
  return static_cast<double>(span.count()) / 1e6;
}

double sum(const std::vector<double>& values) {
  double total = 0.0;
  for (const double value : values) total += value;
  return total;
}

// An empty list would give 0/0, so callers check the size first.
double mean(const std::vector<double>& values) {
  return sum(values) / static_cast<double>(values.size());
}

// Integer division rounded to the nearest, ties to even.
Microseconds divide_rounded(Microseconds total, int count) {
  const auto divisor = static_cast<Microseconds::rep>(count);
  auto quotient = total.count() / divisor;
  const auto twice_remainder = 2 * (total.count() % divisor);
  if (twice_remainder > divisor || (twice_remainder == divisor && quotient % 2 != 0)) ++quotient;
  return Microseconds{quotient};
}

}  // namespace

std::string_view to_string(TrendDirection trend) {
  switch (trend) {
    case TrendDirection::INCREASING:
      return "📈";
    case TrendDirection::DECREASING:
      return "📉";
    case TrendDirection::STABLE:
      break;
  }
  return "➡️";
}

UsageAnalyzer::UsageAnalyzer(const AnalyzerSettings& settings, const Clock& clock,
                             DebugLog& debug_log)
    : settings_(settings), clock_(&clock), debug_log_(&debug_log) {}

void UsageAnalyzer::analyze_sessions(std::vector<Session> sessions) {
  // Oldest first matters beyond display: detect_trend takes a rate's position in the list as its
  // time axis.
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const Session& a, const Session& b) { return a.start_time < b.start_time; });
  sessions_ = std::move(sessions);
  drop_cached_burn_rate();
}

void UsageAnalyzer::drop_cached_burn_rate() {
  burn_rate_cache_.reset();
  cache_timestamp_.reset();
}

// The pointers lead into sessions_, so they are valid only until analyze_sessions replaces that
// list. Sorted order is kept, and a start later than now is selected too.
std::vector<const Session*> UsageAnalyzer::recent_sessions(int lookback_hours) const {
  const UtcTime cutoff = clock_->now() - hours{lookback_hours};
  std::vector<const Session*> recent;
  for (const Session& session : sessions_) {
    if (session.start_time.utc >= cutoff) recent.push_back(&session);
  }
  return recent;
}

BurnRate UsageAnalyzer::calculate_burn_rate(int lookback_hours) {
  // The look-back is not compared, so a kept rate for 6 hours also answers a call for 1 hour. At
  // exactly 60 seconds it is computed anew.
  if (burn_rate_cache_ && cache_timestamp_ && clock_->now() - *cache_timestamp_ < minutes{1}) {
    return *burn_rate_cache_;
  }
  const std::optional<BurnRate> rate = compute_burn_rate(lookback_hours);
  if (!rate) return BurnRate{};  // nothing to measure: not worth keeping
  burn_rate_cache_ = rate;
  cache_timestamp_ = clock_->now();
  return *rate;
}

std::optional<BurnRate> UsageAnalyzer::compute_burn_rate(int lookback_hours) const {
  std::vector<double> rates;
  std::vector<double> cost_rates;
  const UtcTime now = clock_->now();
  for (const Session* session : recent_sessions(lookback_hours)) {
    if (session->entries.size() < 2) continue;
    const double span = to_minutes(counted_time(session->entries.back(), now) -
                                   counted_time(session->entries.front(), now));
    if (span < 1.0) continue;
    rates.push_back(std::min(session->weighted_tokens() / span, MAX_TOKENS_PER_MINUTE));
    cost_rates.push_back(session->total_cost() / span);
  }
  if (rates.empty()) return std::nullopt;

  const double tokens_per_minute = mean(rates);
  const double cost_per_minute = mean(cost_rates);
  return BurnRate{tokens_per_minute,    tokens_per_minute * 60, cost_per_minute,
                  cost_per_minute * 60, detect_trend(rates),    calculate_confidence(rates)};
}

// Positions 0, 1, 2 are x and the rates are y. For {120, 80, 100} the means are 1 and 100, the
// numerator is -20 and the denominator 2, so the slope is -10: decreasing.
TrendDirection UsageAnalyzer::detect_trend(const std::vector<double>& rates) {
  if (rates.size() < 2) return TrendDirection::STABLE;
  const auto n = static_cast<double>(rates.size());
  double sum_x = 0.0;
  for (std::size_t i = 0; i < rates.size(); ++i) sum_x += static_cast<double>(i);
  const double mean_x = sum_x / n;
  const double mean_y = sum(rates) / n;
  double numerator = 0.0;
  double denominator = 0.0;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    const double dx = static_cast<double>(i) - mean_x;
    numerator += dx * (rates[i] - mean_y);
    denominator += dx * dx;
  }
  if (denominator == 0.0) return TrendDirection::STABLE;
  const double slope = numerator / denominator;
  // An infinite rate makes the slope NaN, which fails both comparisons and ends as stable.
  if (slope > 0.1) return TrendDirection::INCREASING;
  if (slope < -0.1) return TrendDirection::DECREASING;
  return TrendDirection::STABLE;
}

double UsageAnalyzer::calculate_confidence(const std::vector<double>& rates) {
  if (rates.size() < 2) return 0.5;
  // Rates that are not finite have no meaningful spread.
  if (!std::all_of(rates.begin(), rates.end(), [](double rate) { return std::isfinite(rate); })) {
    return 0.5;
  }
  const double average = mean(rates);
  double squares = 0.0;
  for (const double rate : rates) squares += (rate - average) * (rate - average);
  // Sample variance, hence the division by n - 1 and the need for two rates. For {120, 80, 100}:
  // 800 / 2 = 400, deviation 20, mean 100, confidence 1 - 0.2 = 0.8.
  const double variance = squares / static_cast<double>(rates.size() - 1);
  // A mean of zero cannot be divided by; 1.0 here makes the confidence 0.
  const double cv = average > 0 ? std::sqrt(variance) / average : 1.0;
  return std::clamp(1.0 - cv, 0.0, 1.0);
}

PauseInfo UsageAnalyzer::detect_pauses(int lookback_hours) const {
  std::vector<UtcTime> times;
  const UtcTime now = clock_->now();
  for (const Session* session : recent_sessions(lookback_hours)) {
    for (const UsageEntry& entry : session->entries) times.push_back(counted_time(entry, now));
  }
  if (times.size() < 2) return PauseInfo{};
  std::sort(times.begin(), times.end());

  PauseInfo info;
  const auto threshold = static_cast<double>(settings_.pause_threshold_minutes);
  for (std::size_t i = 1; i < times.size(); ++i) {
    const Microseconds gap = times[i] - times[i - 1];
    if (to_minutes(gap) > threshold) {
      ++info.pause_count;
      info.total_pause_time += gap;
      info.longest_pause = std::max(info.longest_pause, gap);
    }
  }
  if (info.pause_count == 0) return PauseInfo{};

  info.avg_pause_duration = divide_rounded(info.total_pause_time, info.pause_count);
  const Microseconds observed = times.back() - times.front();
  info.active_time_ratio = observed > Microseconds::zero()
                               ? to_seconds(observed - info.total_pause_time) / to_seconds(observed)
                               : 1.0;
  return info;
}

BurnRate UsageAnalyzer::calculate_burn_rate_with_pauses(int lookback_hours) {
  const PauseInfo pauses = detect_pauses(lookback_hours);
  // A ratio of exactly 0.9 still takes the pause path.
  if (pauses.pause_count == 0 || pauses.active_time_ratio > 0.9) {
    return calculate_burn_rate(lookback_hours);
  }
  const std::vector<const Session*> recent = recent_sessions(lookback_hours);
  if (recent.empty()) return BurnRate{};

  double total_tokens = 0.0;
  double total_cost = 0.0;
  for (const Session* session : recent) {
    total_tokens += session->weighted_tokens();
    total_cost += session->total_cost();
  }
  // Written before the check for active time, so a look-back without any still leaves this block
  // in the log.
  if (settings_.debug_mode) {
    debug_log_->append(
        fmt::format("\n=== BURN RATE DEBUG ===\n"
                    "Lookback hours: {}\n"
                    "Recent sessions: {}\n"
                    "Total weighted tokens: {}\n"
                    "Total cost: ${}\n"
                    "Pause count: {}\n"
                    "Active time ratio: {}\n",
                    lookback_hours, recent.size(), format_grouped_shortest(total_tokens),
                    format_fixed(total_cost, 4), pauses.pause_count,
                    format_fixed(pauses.active_time_ratio, 2)));
  }

  // The ratio was measured over the entries' own span but is applied to the
  // whole look-back.
  const double total_minutes = static_cast<double>(lookback_hours) * 60;
  // Two hours at a ratio of 0.5 leave 60 active minutes, so 12,000 tokens give 200 per minute.
  const double active_minutes = total_minutes * pauses.active_time_ratio;
  // The ratio is 0 when pauses fill the whole observed span; dividing would then be meaningless.
  if (active_minutes <= 0) return BurnRate{};

  const double tokens_per_minute = total_tokens / active_minutes;
  const double cost_per_minute = total_cost / active_minutes;
  if (settings_.debug_mode) {
    debug_log_->append(
        fmt::format("Active time minutes: {}\n"
                    "Tokens per minute: {}\n"
                    "Tokens per hour: {}\n",
                    format_fixed(active_minutes, 1), format_fixed(tokens_per_minute, 1),
                    format_fixed(tokens_per_minute * 60, 1)));
  }
  // No trend is measured on this path, and the active ratio, raised to at least 0.5, serves as
  // confidence.
  return BurnRate{tokens_per_minute,      tokens_per_minute * 60,
                  cost_per_minute,        cost_per_minute * 60,
                  TrendDirection::STABLE, std::max(0.5, pauses.active_time_ratio)};
}

}  // namespace quarsmith
