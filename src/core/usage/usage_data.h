#pragma once

// What the refresh cycles leave for the screen, the sessions borrowed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sessions/plan.h"
#include "core/sessions/usage_summary.h"
#include "core/store/official_now.h"
#include "models/official_reading.h"
#include "models/session.h"

namespace quarsmith {

/// A borrowed list of sessions: the organizer's own (SessionManager), which
/// the refresh keeps for the whole run and brings up to date in place, so a
/// view stays true from one cycle to the next without a copy.
class SessionsView {
 public:
  SessionsView() = default;
  /// Borrows `sessions`, which must outlive the view.
  SessionsView(const std::vector<Session>& sessions)  // NOLINT: borrows implicitly
      : sessions_(&sessions) {}
  SessionsView(const std::vector<Session>&&) = delete;  // would dangle

  const std::vector<Session>& list() const { return sessions_ != nullptr ? *sessions_ : kNone; }
  std::size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  const Session& front() const { return list().front(); }
  auto begin() const { return list().begin(); }
  auto end() const { return list().end(); }

 private:
  static inline const std::vector<Session> kNone;
  const std::vector<Session>* sessions_ = nullptr;
};

/// What the refresh cycles leave for the screen.
struct UsageData {
  /// Entries loaded by the latest cycle.
  std::int64_t debug_entry_count = 0;
  /// "*.jsonl" names below the data directory, counted independently.
  std::int64_t debug_file_count = 0;
  /// The organizer's sessions of the latest cycle, borrowed; after a first
  /// cycle drawn from the summary cache, only those a burn-rate look-back
  /// reaches.
  SessionsView current_sessions;
  /// The sessions before current_sessions, borrowed as tallies that keep
  /// every entry: the refresh holds in full only the sessions a burn-rate
  /// look-back reaches. Null or empty when current_sessions starts the list,
  /// and after a first cycle drawn from the summary cache.
  const std::vector<SessionTally>* older_sessions = nullptr;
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
