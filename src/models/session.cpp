/*
 * Files usage entries into five-hour windows and adds them up. The constructor fixes the window,
 * add_entry checks each entry against it, and the sums walk the entries anew on every call, so no
 * total is stored that could fall out of step.
 */
#include "models/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace quarsmith {

namespace {

Instant truncate_to_hour(const Instant& instant) {
  // Whole hours are those of the local clock: 10:15 UTC at +05:30 reads 15:45, is cut to 15:00 and
  // becomes 09:30 UTC.
  const auto local_hour = std::chrono::floor<std::chrono::hours>(instant.local());
  return Instant{UtcTime{local_hour.time_since_epoch() - instant.offset}, instant.offset};
}

}  // namespace

std::string_view to_string(SessionStatus status) {
  return status == SessionStatus::ACTIVE ? "active" : "completed";
}

// The end is worked out from the truncated start, which relies on start_time being declared before
// end_time.
Session::Session(const Instant& start, const Instant& /*end*/)
    : start_time(truncate_to_hour(start)), end_time{start_time.utc + WINDOW, start_time.offset} {}

void Session::add_entry(UsageEntry entry, UtcTime now) {
  if (entry.timestamp < start_time || !(entry.timestamp < end_time)) {
    throw std::runtime_error(fmt::format("Entry timestamp {} is outside session window {} - {}",
                                         format_instant(entry.timestamp),
                                         format_instant(start_time), format_instant(end_time)));
  }
  entries.push_back(std::move(entry));
  // Filing only ever switches the status to active; a later entry filed after the window closed
  // does not switch it back. is_active therefore checks the clock again.
  if (now < end_time.utc) status = SessionStatus::ACTIVE;
}

bool Session::is_active(UtcTime now) const {
  return status == SessionStatus::ACTIVE && now < end_time.utc;
}

TokenCount Session::total_tokens() const {
  TokenCount total;
  for (const UsageEntry& entry : entries) total = total + entry.tokens;
  return total;
}

std::vector<SessionTotal> session_totals(const std::vector<Session>& sessions) {
  std::vector<SessionTotal> totals;
  totals.reserve(sessions.size());
  for (const Session& session : sessions) {
    totals.push_back({session.start_time.utc, session.weighted_tokens()});
  }
  return totals;
}

double Session::weighted_tokens() const {
  double total = 0.0;
  for (const UsageEntry& entry : entries) total += entry.weighted_tokens();
  return total;
}

double Session::total_cost() const {
  double total = 0.0;
  for (const UsageEntry& entry : entries) {
    total += entry.cost();
  }
  return total;
}

TokensByModel Session::tokens_by_model() const {
  TokensByModel sums;
  for (const UsageEntry& entry : entries) {
    // A linear search keeps the models in order of first appearance: Sonnet, Opus, Sonnet gives
    // two pairs, Sonnet first.
    auto it = std::find_if(sums.begin(), sums.end(),
                           [&](const auto& pair) { return pair.first == entry.model; });
    if (it == sums.end()) {
      sums.emplace_back(entry.model, entry.tokens);
    } else {
      it->second = it->second + entry.tokens;
    }
  }
  return sums;
}

}  // namespace quarsmith
