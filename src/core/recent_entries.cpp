/*
 * Loads the usage entries from thirty days before `now` onward, with no upper bound.
 */
#include "core/recent_entries.h"

#include "core/tracker.h"

namespace quarsmith {

std::vector<UsageEntry> load_recent_entries(const Environment& env, UtcTime now) {
  TokenTracker tracker(std::nullopt, env);
  return tracker.load_all_entries(Instant::from_utc(now - RECENT_LOOK_BACK));
}

}  // namespace quarsmith
