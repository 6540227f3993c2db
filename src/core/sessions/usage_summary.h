#pragma once

// What the status line needs of the organized sessions, small enough to be
// remembered between runs: old sessions as tallies, recent ones in full.

#include <cstdint>
#include <vector>

#include "core/sessions/plan.h"
#include "core/sessions/sessions.h"
#include "models/instant.h"
#include "models/session.h"

namespace quarsmith {

/// One entry of a session too old for the burn rate: what the plan guess and
/// a later cut at the look-back's edge need of it.
struct WeightedEntry {
  UtcTime time;
  /// As UsageEntry::weighted_tokens gives it.
  double weighted_tokens = 0.0;

  friend bool operator==(const WeightedEntry&, const WeightedEntry&) = default;
};

/// A session that started before the longest burn-rate look-back.
struct SessionTally {
  UtcTime start;
  /// The times of its earliest and latest entries.
  UtcTime first;
  UtcTime last;
  /// As Session::weighted_tokens gives it.
  double weighted_tokens = 0.0;
  /// How many entries it holds.
  std::uint64_t entry_count = 0;
  /// Its entries in the session's order, which is time order, where a cut
  /// at the look-back's edge may need them; empty where it was not kept.
  std::vector<WeightedEntry> entries;

  friend bool operator==(const SessionTally&, const SessionTally&) = default;
};

/// What the status line needs of the organized sessions: the older ones as
/// tallies, the ones a burn-rate look-back can still reach in full. Both
/// lists ascend by start, and every tally starts before every full session.
struct UsageSummary {
  std::vector<SessionTally> older;
  std::vector<Session> recent;

  /// The totals of all sessions, in order, for the plan guess.
  std::vector<SessionTotal> totals() const;
  /// The time of the earliest and of the latest entry; nothing when empty.
  std::optional<UtcTime> earliest() const;
  std::optional<UtcTime> latest() const;
  /// How many entries all sessions hold.
  std::uint64_t entry_count() const;
  /// The start of the last session; nothing when empty.
  std::optional<UtcTime> last_start() const;
};

/// The tally of `session`, which holds entries, with all of them kept.
SessionTally tally_of(const Session& session);

/// `tokens` plus the weighted tokens of the entries at or after `from` of
/// `older` (tallies that kept all their entries) followed by `sessions`,
/// added entry by entry in their order: to the last bit what the same
/// sessions in full give.
double add_weighted_since(double tokens, const std::vector<SessionTally>& older,
                          const std::vector<Session>& sessions, UtcTime from);

/// Splits `sessions` (a list organize_sessions gave) at the reach of the
/// longest look-back from `now`, and an hour more: sessions that started
/// before it become tallies.
UsageSummary summarize_sessions(std::vector<Session> sessions, UtcTime now);

/// Moves the full sessions that the longest look-back from `now` no longer
/// reaches to the tallies.
void retire_sessions(UsageSummary& summary, UtcTime now);

/// What organizing anew would give of `older` without the entries before
/// `cut`; false, with the tallies in pieces, when a tally to cut kept no
/// entries.
bool drop_tally_entries_before(std::vector<SessionTally>& older, UtcTime cut);

/// What organizing anew would give without the entries before `cut`; false,
/// with the summary in pieces, when a tally to cut kept no entries.
bool drop_entries_before(UsageSummary& summary, UtcTime cut, const SessionManager& manager);

}  // namespace quarsmith
