#include "core/sessions/plan.h"

#include <algorithm>
#include <chrono>

#include "utils/text.h"

namespace quarsmith {

namespace {

std::string guess_plan(const std::vector<SessionTotal>& sessions, UtcTime now) {
  double peak = 0.0;
  double day_total = 0.0;
  const UtcTime day_ago = now - std::chrono::hours(24);
  for (const SessionTotal& session : sessions) {
    peak = std::max(peak, session.weighted_tokens);
    if (session.start >= day_ago) day_total += session.weighted_tokens;
  }
  // The condition groups as (peak > 300'000 || day_total > 400'000). A peak of 180,000 gives max20
  // with a day total of 410,000, but max5 with 390,000.
  if (peak > 176'000) return peak > 300'000 || day_total > 400'000 ? "max20" : "max5";
  if (peak > 39'600) return "max5";
  return "pro";
}

}  // namespace

std::optional<std::int64_t> plan_limit(std::string_view plan) {
  for (const auto& [key, limit] : PLAN_LIMITS) {
    if (key == plan) return limit;
  }
  return std::nullopt;
}

std::vector<std::string> plan_keys() {
  std::vector<std::string> keys;
  keys.reserve(PLAN_LIMITS.size());
  for (const auto& [key, limit] : PLAN_LIMITS) keys.emplace_back(key);
  return keys;
}

std::int64_t plan_allowance(const PlanChoice& choice) {
  if (!choice.plan) return DEFAULT_MAX_TOKENS;
  // A choice can hold a key that is not in the table; it gets the default, just as no plan does.
  return plan_limit(*choice.plan).value_or(DEFAULT_MAX_TOKENS);
}

PlanChoice detect_plan(const std::optional<std::string>& configured,
                       const std::optional<std::string>& env_plan,
                       const std::vector<Session>& sessions, UtcTime now) {
  return detect_plan(configured, env_plan, session_totals(sessions), now);
}

PlanChoice detect_plan(const std::optional<std::string>& configured,
                       const std::optional<std::string>& env_plan,
                       const std::vector<SessionTotal>& sessions, UtcTime now) {
  if (configured && plan_limit(*configured)) return {*configured};
  if (env_plan && !env_plan->empty()) {
    const std::string plan = ascii_lower(*env_plan);
    if (plan_limit(plan)) return {plan};
    return {};
  }
  return {guess_plan(sessions, now)};
}

std::string plan_display_name(const std::optional<std::string>& plan) {
  if (!plan) return "None";
  if (*plan == "pro") return "Pro";
  if (*plan == "max5") return "Max5";
  if (*plan == "max20") return "Max20";
  if (*plan == "custom_max") return "Custom";
  return *plan;
}

std::string plan_key_list(std::string_view separator) {
  std::string text;
  for (const auto& [key, limit] : PLAN_LIMITS) {
    if (!text.empty()) text += separator;
    text += key;
  }
  return text;
}

double usage_percent(double tokens, double limit) {
  // The guard keeps a zero limit from dividing. 55,000 tokens against 44,000 give 125.
  return limit > 0 ? tokens / limit * 100 : 0.0;
}

}  // namespace quarsmith
