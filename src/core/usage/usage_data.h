#pragma once

// Room core/usage: one data step for every run mode: the usage of now, refreshed.
// Uses models, utils and every room of core before it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sessions/plan.h"
#include "core/store/official_now.h"
#include "models/official_reading.h"
#include "models/session.h"

namespace quarsmith {

/// What the refresh cycles leave for the screen.
struct UsageData {
  /// Entries loaded by the latest cycle.
  std::int64_t debug_entry_count = 0;
  /// "*.jsonl" names below the data directory, counted independently.
  std::int64_t debug_file_count = 0;
  /// Sessions of the latest successful organization; after a first cycle
  /// drawn from the summary cache, only those a burn-rate look-back reaches.
  std::vector<Session> current_sessions;
  /// Start and weight of every session of the latest organization.
  std::vector<SessionTotal> session_totals;
  /// Plan settled once per run: "pro", "max5", "max20", or none.
  std::optional<std::string> detected_plan;
  /// Allowance of the detected plan in weighted tokens.
  std::int64_t max_tokens = DEFAULT_MAX_TOKENS;
  /// Weighted tokens of the active session, 0 without one.
  double current_tokens = 0.0;
  bool plan_detection_done = false;
  /// The provider's newest reading of a five-hour window still running, while
  /// it is fresh (current_reading); none otherwise.
  std::optional<OfficialReading> official_reading;
  /// The allowance the readings of that window imply (implied_limit).
  std::optional<double> implied_limit;
  /// The provider's share of that window carried forward to now
  /// (official_now); none without a fresh reading and an allowance.
  std::optional<OfficialNow> official_now;
};

}  // namespace quarsmith
