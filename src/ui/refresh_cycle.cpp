/*
 * Decides which plan applies and builds the texts of the debug output and the plan line.
 * detect_plan goes from the configured value to the environment and only then to guess_plan, which
 * reads the sessions' weighted tokens; plan_limit decides at each step whether a text is a known
 * key. The functions keep no state and hand their results back, so writing them out is up to the
 * caller. count_jsonl_names is the one that touches the file system.
 */
#include "ui/refresh_cycle.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "ui/display_state.h"
#include "utils/numbers.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

// A sum that stayed the whole number 0 because nothing was added is written
// "0"; once anything was added it is a real and keeps its decimal.
std::string format_real_sum(double sum, bool anything_added) {
  return anything_added ? format_grouped_shortest(sum) : "0";
}

// The comparisons are strict. Sessions of 180,000 and 230,000 within a day peak at 230,000 and
// total 410,000, which means max20; the larger one alone would mean max5. Without sessions the
// peak stays 0 and the guess is "pro".
std::string guess_plan(const std::vector<Session>& sessions, UtcTime now) {
  double peak = 0.0;
  double day_total = 0.0;
  const UtcTime day_ago = now - std::chrono::hours(24);
  for (const Session& session : sessions) {
    const double weighted = session.weighted_tokens();
    peak = std::max(peak, weighted);
    // A session counts with its whole weight or not at all, depending on its start; one that began
    // exactly 24 hours ago is in.
    if (session.start_time.utc >= day_ago) day_total += weighted;
  }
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

PlanChoice detect_plan(const ConfigValue& configured, const std::optional<std::string>& env_plan,
                       const std::vector<Session>& sessions, UtcTime now) {
  // Compared without changing case, so "Max5" is no key here and the next source decides.
  if (const auto text = as_text(configured); text && plan_limit(*text)) return {*text};
  if (env_plan && !env_plan->empty()) {
    const std::string plan = ascii_lower(*env_plan);
    if (plan_limit(plan)) return {plan};
    // A variable that is set but unknown ends the search; the sessions are not consulted.
    return {};
  }
  return {guess_plan(sessions, now)};
}

std::string format_token_debug_block(const std::vector<UsageEntry>& entries) {
  struct ModelSums {
    ModelType model;
    std::int64_t raw = 0;
    double weighted = 0.0;
  };
  std::vector<ModelSums> sums;
  double total = 0.0;
  for (const UsageEntry& entry : entries) {
    auto it = std::find_if(sums.begin(), sums.end(),
                           [&](const ModelSums& s) { return s.model == entry.model; });
    // insert returns the position of the new element, so the iterator is valid even if the vector
    // had to grow.
    if (it == sums.end()) it = sums.insert(sums.end(), ModelSums{entry.model});
    it->raw += entry.tokens.total_active_tokens();
    it->weighted += entry.weighted_tokens();
    // Summed entry by entry, not from the model sums, so the last digits may differ from adding up
    // the printed lines.
    total += entry.weighted_tokens();
  }
  std::string text = fmt::format("=== TOKEN DEBUG INFO ===\nTotal entries: {}\n", entries.size());
  for (const ModelSums& s : sums) {
    text += fmt::format("{}: {} raw -> {} weighted (weight: {}x)\n", s.model.display_name(),
                        format_grouped(s.raw), format_grouped_shortest(s.weighted),
                        format_shortest(s.model.weight()));
  }
  text += fmt::format("Total weighted: {}\n", format_real_sum(total, !entries.empty()));
  return text;
}

std::string format_weighted_debug_block(const Session* active, double count) {
  std::string text = "\n=== WEIGHTED TOKEN CALCULATION ===\n";
  if (active) {
    text += fmt::format("Current session raw tokens: {}\n",
                        format_grouped(active->total_tokens().total_active_tokens()));
    text += fmt::format("Current session weighted tokens: {}\n",
                        format_grouped_shortest(active->weighted_tokens()));
    text += fmt::format("Session started: {}\n",
                        format_instant(Instant::from_utc(active->start_time.utc)));
  }
  // The pointer serves as the flag: without a session the line says "0", whatever the count is.
  text += fmt::format("Using WEIGHTED tokens for display: {}\n", format_real_sum(count, active));
  text += "MAX20 limit per session: 800,000 weighted tokens\n";
  text += "50% switch threshold: 400,000 weighted tokens\n";
  return text;
}

std::string format_plan_line(const std::optional<std::string>& plan, std::int64_t max_tokens) {
  return fmt::format("[dim]Plan: {} ({} Tokens)[/dim]", plan.value_or("None"),
                     format_grouped(max_tokens));
}

std::int64_t count_jsonl_names(const std::filesystem::path& dir, bool ignore_case) {
  namespace fs = std::filesystem;
  std::int64_t count = 0;
  std::error_code error;
  // With the error code a missing directory does not throw; the loop is skipped and the result is
  // 0.
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
  // An error while walking ends the loop and keeps what has been counted so far.
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    if (ignore_case) name = ascii_lower(name);
    if (name.ends_with(".jsonl")) ++count;
  }
  return count;
}

}  // namespace quarsmith
