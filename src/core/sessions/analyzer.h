#pragma once

// Room core/sessions: what entries mean: five-hour sessions, burn rates, the plan.
// Uses models, utils, core/settings and core/read.

#include <optional>
#include <string_view>
#include <vector>

#include "models/instant.h"
#include "models/session.h"
#include "utils/clock.h"
#include "utils/debug_log.h"

namespace quarsmith {

/// Direction of the per-session burn rates over a look-back.
enum class TrendDirection { INCREASING, DECREASING, STABLE };

/// "📈", "📉" or "➡️".
std::string_view to_string(TrendDirection trend);

/// Weighted-token and cost rates over a look-back.
struct BurnRate {
  double tokens_per_minute = 0.0;
  double tokens_per_hour = 0.0;
  double cost_per_minute = 0.0;
  double cost_per_hour = 0.0;
  TrendDirection trend = TrendDirection::STABLE;
  double confidence = 0.0;  ///< 0 to 1

  friend bool operator==(const BurnRate&, const BurnRate&) = default;
};

/// Gaps between usage entries that are longer than the pause threshold.
struct PauseInfo {
  int pause_count = 0;
  Microseconds total_pause_time{0};
  Microseconds avg_pause_duration{0};
  Microseconds longest_pause{0};
  double active_time_ratio = 1.0;  ///< share of the observed span that is not pause

  friend bool operator==(const PauseInfo&, const PauseInfo&) = default;
};

/// When an entry counts for rates and pauses: its own time, or `now` for an
/// entry dated ahead of the clock (logs synced from a machine whose clock
/// runs ahead), so that it cannot stretch or shrink a span into the future.
inline UtcTime counted_time(const UsageEntry& entry, UtcTime now) {
  return entry.timestamp.utc < now ? entry.timestamp.utc : now;
}

/// The longest look-back the screens measure the burn rate and pauses over;
/// the refresh cycle feeds the analyzer only sessions this look-back can reach.
inline constexpr int LONGEST_LOOKBACK_HOURS = 12;

/// The settings the analyzer reads.
struct AnalyzerSettings {
  bool debug_mode = false;
  int pause_threshold_minutes = 10;
};

/// Burn rate, trend, confidence and pauses over look-backs of whole hours.
///
/// A look-back selects sessions by their start: a session that started
/// before the cut-off does not count, even while it runs. The analyzer lives
/// for a whole dashboard run and is re-fed with sessions every cycle.
class UsageAnalyzer {
 public:
  /// Per-session rates are capped here; a burst over a minute or two would
  /// otherwise dwarf every other figure.
  static constexpr double MAX_TOKENS_PER_MINUTE = 10'000.0;

  /// `clock` and `debug_log` must outlive the analyzer.
  UsageAnalyzer(const AnalyzerSettings& settings, const Clock& clock, DebugLog& debug_log);
  UsageAnalyzer(const AnalyzerSettings&, const Clock&&, DebugLog&) = delete;  // would dangle

  /// Keeps `sessions` sorted by start (stably) and drops the cached burn rate.
  void analyze_sessions(std::vector<Session> sessions);
  /// What analyze_sessions does when fed the sessions it already holds:
  /// the sessions stay, the cached burn rate goes.
  void drop_cached_burn_rate();

  /// Mean per-session rate of the sessions started within the look-back.
  /// A computed rate is reused by every call, whatever its look-back, for
  /// less than one minute.
  BurnRate calculate_burn_rate(int lookback_hours = 1);

  /// Pauses between the entries of the sessions started within the look-back.
  PauseInfo detect_pauses(int lookback_hours = 24) const;

  /// The burn rate over the active share of the look-back when pauses take at
  /// least a tenth of the observed time; otherwise calculate_burn_rate. This
  /// path neither reads nor fills the cache, and in debug mode appends a
  /// "BURN RATE DEBUG" section to the debug log.
  BurnRate calculate_burn_rate_with_pauses(int lookback_hours = 1);

  /// Least-squares slope of the rates over their positions: above 0.1
  /// increasing, below -0.1 decreasing, otherwise stable.
  static TrendDirection detect_trend(const std::vector<double>& rates);

  /// 1 minus the coefficient of variation, clamped to 0..1; 0.5 for fewer
  /// than two rates.
  static double calculate_confidence(const std::vector<double>& rates);

  const std::vector<Session>& sessions() const { return sessions_; }

 private:
  /// Sessions whose start is at or after now minus the look-back.
  std::vector<const Session*> recent_sessions(int lookback_hours) const;
  /// Absent when no recent session spans a minute or more.
  std::optional<BurnRate> compute_burn_rate(int lookback_hours) const;

  AnalyzerSettings settings_;
  const Clock* clock_;
  DebugLog* debug_log_;
  std::vector<Session> sessions_;
  std::optional<BurnRate> burn_rate_cache_;
  std::optional<UtcTime> cache_timestamp_;
};

}  // namespace quarsmith
