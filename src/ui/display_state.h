#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/session.h"

namespace quarsmith {

/// Session allowances in weighted tokens, by plan key. The max20 limit is
/// 800,000 (the first-start menu's 880,000 is only a figure it prints).
inline constexpr std::array<std::pair<std::string_view, std::int64_t>, 3> PLAN_LIMITS{{
    {"pro", 44'000},
    {"max5", 220'000},
    {"max20", 800'000},
}};

/// Allowance in force while no plan is detected: the pro limit.
inline constexpr std::int64_t DEFAULT_MAX_TOKENS = 44'000;

/// What the dashboard knows between refresh cycles: written by the refresh
/// cycle (and the cost box), read by the screen.
struct DisplayState {
  /// Message of the latest failed refresh cycle; none after a good one.
  std::optional<std::string> error_message;
  /// Highest cost shown so far in the cost box; it never goes down.
  double last_cost = 0.0;
  /// Entries loaded by the latest cycle.
  std::int64_t debug_entry_count = 0;
  /// "*.jsonl" names below the data directory, counted independently.
  std::int64_t debug_file_count = 0;
  /// Sessions of the latest successful organization.
  std::vector<Session> current_sessions;
  /// Plan settled once per run: "pro", "max5", "max20", or none.
  std::optional<std::string> detected_plan;
  /// Allowance of the detected plan in weighted tokens.
  std::int64_t max_tokens = DEFAULT_MAX_TOKENS;
  /// Weighted tokens of the active session, 0 without one.
  double current_tokens = 0.0;
  bool plan_detection_done = false;
};

}  // namespace quarsmith
