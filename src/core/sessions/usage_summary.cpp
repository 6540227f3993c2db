#include "core/sessions/usage_summary.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "core/sessions/analyzer.h"

namespace quarsmith {

// The session must hold at least one entry, since front() and back() are undefined on an empty
// list.
SessionTally tally_of(const Session& session) {
  SessionTally tally{session.start_time.utc,
                     session.entries.front().timestamp.utc,
                     session.entries.back().timestamp.utc,
                     session.weighted_tokens(),
                     session.entries.size(),
                     {}};
  tally.entries.reserve(session.entries.size());
  for (const UsageEntry& entry : session.entries) {
    tally.entries.push_back({entry.timestamp.utc, entry.weighted_tokens()});
  }
  return tally;
}

std::vector<SessionTotal> UsageSummary::totals() const {
  std::vector<SessionTotal> totals;
  totals.reserve(older.size() + recent.size());
  for (const SessionTally& tally : older) totals.push_back({tally.start, tally.weighted_tokens});
  for (const SessionTotal& total : session_totals(recent)) totals.push_back(total);
  return totals;
}

std::optional<UtcTime> UsageSummary::earliest() const {
  if (!older.empty()) return older.front().first;
  if (!recent.empty()) return recent.front().entries.front().timestamp.utc;
  return std::nullopt;
}

std::optional<UtcTime> UsageSummary::latest() const {
  if (!recent.empty()) return recent.back().entries.back().timestamp.utc;
  if (!older.empty()) return older.back().last;
  return std::nullopt;
}

std::uint64_t UsageSummary::entry_count() const {
  std::uint64_t count = 0;
  for (const SessionTally& tally : older) count += tally.entry_count;
  for (const Session& session : recent) count += session.entries.size();
  return count;
}

std::optional<UtcTime> UsageSummary::last_start() const {
  if (!recent.empty()) return recent.back().start_time.utc;
  if (!older.empty()) return older.back().start;
  return std::nullopt;
}

double add_weighted_since(double tokens, const std::vector<SessionTally>& older,
                          const std::vector<Session>& sessions, UtcTime from) {
  for (const SessionTally& tally : older) {
    if (tally.last < from) continue;
    for (const WeightedEntry& entry : tally.entries) {
      if (entry.time >= from) tokens += entry.weighted_tokens;
    }
  }
  for (const Session& session : sessions) {
    if (session.end_time.utc <= from) continue;
    for (const UsageEntry& entry : session.entries) {
      if (entry.timestamp.utc >= from) tokens += entry.weighted_tokens();
    }
  }
  return tokens;
}

UsageSummary summarize_sessions(std::vector<Session> sessions, UtcTime now) {
  UsageSummary summary;
  summary.recent = std::move(sessions);
  retire_sessions(summary, now);
  return summary;
}

void retire_sessions(UsageSummary& summary, UtcTime now) {
  // The analyzer looks only at sessions started within its look-back, and
  // "now" only moves on, so an older session never counts for more than its
  // total again. The dashboard feeds its analyzer an hour more, for a clock
  // that steps back.
  const UtcTime reach = now - std::chrono::hours(LONGEST_LOOKBACK_HOURS + 1);
  // A session that starts exactly at reach stays full. As recent ascends by start, the sessions
  // from the first kept one onward need no look.
  const auto first_kept =
      std::find_if(summary.recent.begin(), summary.recent.end(),
                   [&](const Session& session) { return !(session.start_time.utc < reach); });
  // Appending in list order keeps older ascending, and the tallies are taken before the erase
  // destroys their sessions.
  for (auto it = summary.recent.begin(); it != first_kept; ++it) {
    summary.older.push_back(tally_of(*it));
  }
  summary.recent.erase(summary.recent.begin(), first_kept);
}

bool drop_tally_entries_before(std::vector<SessionTally>& older, UtcTime cut) {
  // As SessionManager::drop_entries_before: only leading sessions lose
  // entries, and each loses a prefix.
  for (SessionTally& tally : older) {
    if (!(tally.start < cut)) break;
    if (!(tally.first < cut)) continue;
    if (tally.entries.empty()) return false;
    const auto kept = std::find_if(tally.entries.begin(), tally.entries.end(),
                                   [&](const WeightedEntry& entry) { return !(entry.time < cut); });
    tally.entries.erase(tally.entries.begin(), kept);
    if (tally.entries.empty()) continue;
    // Summed anew in the session's order, as Session::weighted_tokens does.
    tally.weighted_tokens = 0.0;
    for (const WeightedEntry& entry : tally.entries) tally.weighted_tokens += entry.weighted_tokens;
    tally.first = tally.entries.front().time;
    tally.entry_count = tally.entries.size();
  }
  std::erase_if(older, [&](const SessionTally& tally) { return tally.last < cut; });
  return true;
}

bool drop_entries_before(UsageSummary& summary, UtcTime cut, const SessionManager& manager) {
  if (!drop_tally_entries_before(summary.older, cut)) return false;
  SessionManager recent = manager.with_sessions(std::move(summary.recent));
  recent.drop_entries_before(cut);
  summary.recent = recent.release_sessions();
  return true;
}

}  // namespace quarsmith
