#pragma once

// The subscription plans: their allowances, how the plan of a run is settled
// and the names the screens give them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/instant.h"
#include "models/session.h"

namespace quarsmith {

/// Session allowances in weighted tokens, by plan key, in the order of the
/// first-start menu, which shows them as they are.
inline constexpr std::array<std::pair<std::string_view, std::int64_t>, 3> PLAN_LIMITS{{
    {"pro", 44'000},
    {"max5", 220'000},
    {"max20", 800'000},
}};

/// Allowance in force while no plan is detected: the pro limit.
inline constexpr std::int64_t DEFAULT_MAX_TOKENS = 44'000;

/// Allowance of a plan key from PLAN_LIMITS; nothing for other texts.
std::optional<std::int64_t> plan_limit(std::string_view plan);

/// The plan keys in the order of PLAN_LIMITS, for choosing among them.
std::vector<std::string> plan_keys();
/// The same, as one text with `separator` between them: "pro, max5, max20".
std::string plan_key_list(std::string_view separator);

/// Result of plan detection: a plan key, or none (then the allowance stays).
struct PlanChoice {
  std::optional<std::string> plan;
};

/// The allowance `choice` puts in force: its plan's limit, DEFAULT_MAX_TOKENS
/// without a plan.
std::int64_t plan_allowance(const PlanChoice& choice);

/// Share of `limit` that `tokens` take, in percent; 0 for a limit that is not
/// positive. Not clamped: above the limit it exceeds 100.
double usage_percent(double tokens, double limit);

/// Settles the plan: the name the settings give when it is a plan key exactly; else a
/// non-empty CLAUDE_PLAN (lower-cased; an unknown name settles on no plan);
/// else a guess from the sessions' weighted tokens (peak and the last 24
/// hours' total, counted by session start).
PlanChoice detect_plan(const std::optional<std::string>& configured,
                       const std::optional<std::string>& env_plan,
                       const std::vector<Session>& sessions, UtcTime now);

/// The same, from the sessions' totals alone.
PlanChoice detect_plan(const std::optional<std::string>& configured,
                       const std::optional<std::string>& env_plan,
                       const std::vector<SessionTotal>& sessions, UtcTime now);

/// "Pro", "Max5", "Max20", "Custom" for the known keys, any other key as it
/// is, and "None" when no plan was detected.
std::string plan_display_name(const std::optional<std::string>& plan);

}  // namespace quarsmith
