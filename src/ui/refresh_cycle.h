#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "models/session.h"
#include "models/usage.h"

namespace quarsmith {

/// Allowance of a plan key from PLAN_LIMITS; nothing for other texts.
std::optional<std::int64_t> plan_limit(std::string_view plan);

/// Result of plan detection: a plan key, or none (then the allowance stays).
struct PlanChoice {
  std::optional<std::string> plan;
};

/// Settles the plan: the settings value when it is a plan key exactly; else a
/// non-empty CLAUDE_PLAN (lower-cased; an unknown name settles on no plan);
/// else a guess from the sessions' weighted tokens (peak and the last 24
/// hours' total, counted by session start).
PlanChoice detect_plan(const ConfigValue& configured, const std::optional<std::string>& env_plan,
                       const std::vector<Session>& sessions, UtcTime now);

/// First debug block: entry count, per-model raw and weighted sums in order
/// of first appearance, and the weighted total.
std::string format_token_debug_block(const std::vector<UsageEntry>& entries);

/// Second debug block, to be appended: the active session's figures (when
/// there is one) and the count the screen will use.
std::string format_weighted_debug_block(const Session* active, double count);

/// "Plan: {plan} ({max_tokens} Tokens)" in dim markup; "None" without a plan.
std::string format_plan_line(const std::optional<std::string>& plan, std::int64_t max_tokens);

/// Number of directory entries of any kind below `dir`, at any depth, whose
/// name ends with ".jsonl" (hidden ones included; links to directories are not
/// followed; unreadable directories are skipped). Case-insensitive only when
/// `ignore_case`, as on Windows.
std::int64_t count_jsonl_names(const std::filesystem::path& dir, bool ignore_case);

}  // namespace quarsmith
