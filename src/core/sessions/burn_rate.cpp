#include "core/sessions/burn_rate.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace quarsmith {

namespace {

constexpr std::chrono::minutes kRecentWindow{30};
constexpr int kLookbacks[] = {1, 2, 6, 12};
static_assert(*std::max_element(std::begin(kLookbacks), std::end(kLookbacks)) ==
              LONGEST_LOOKBACK_HOURS);

}  // namespace

std::vector<const UsageEntry*> recent_entries(const Session& session, UtcTime now) {
  std::vector<const UsageEntry*> recent;
  for (const UsageEntry& entry : session.entries) {
    if (entry.timestamp.utc >= now - kRecentWindow) recent.push_back(&entry);
  }
  return recent;
}

BurnRateChoice choose_burn_rate(UsageAnalyzer& analyzer, const Session& active,
                                const Clock& clock) {
  for (const int hours_back : kLookbacks) {
    const double rate = analyzer.calculate_burn_rate_with_pauses(hours_back).tokens_per_minute;
    if (rate > 0) return {rate, hours_back};
  }
  BurnRateChoice choice;
  const UtcTime now = clock.now();
  const std::vector<const UsageEntry*> recent = recent_entries(active, now);
  if (recent.empty()) return choice;
  const double span =
      to_minutes(counted_time(*recent.back(), now) - counted_time(*recent.front(), now));
  if (span >= 1.0) {
    double tokens = 0.0;
    for (const UsageEntry* entry : recent) tokens += entry->weighted_tokens();
    choice.tokens_per_minute = std::min(tokens / span, UsageAnalyzer::MAX_TOKENS_PER_MINUTE);
  }
  return choice;
}

}  // namespace quarsmith
