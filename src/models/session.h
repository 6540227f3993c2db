#pragma once

// The session record: one five-hour window's entries and totals.

#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include "models/instant.h"
#include "models/usage.h"

namespace quarsmith {

/// Whether the window was still open when the session was filled.
enum class SessionStatus { ACTIVE, COMPLETED };

/// "active" / "completed", as the export writes them.
std::string_view to_string(SessionStatus status);

/// Per-model token sums in order of each model's first occurrence.
using TokensByModel = std::vector<std::pair<ModelType, TokenCount>>;

/// One five-hour usage window with the entries filed into it.
struct Session {
  /// Every window is exactly five hours long, whatever length is asked for.
  static constexpr std::chrono::hours WINDOW{5};

  /// `start` is truncated to the whole hour in its own offset; `end` is ignored
  /// and always becomes start + 5 h.
  Session(const Instant& start, const Instant& end);

  Instant start_time;
  Instant end_time;
  std::vector<UsageEntry> entries;
  SessionStatus status = SessionStatus::COMPLETED;

  /// Files an entry that lies in [start_time, end_time); otherwise throws
  /// std::runtime_error and changes nothing. Marks the session active when the
  /// window is still open at `now`.
  void add_entry(UsageEntry entry, UtcTime now);

  Microseconds duration() const { return end_time.utc - start_time.utc; }
  /// Active status and a window that has not ended at `now`.
  bool is_active(UtcTime now) const;
  TokenCount total_tokens() const;
  double weighted_tokens() const;
  /// Logged cost where the line stated one (0 included), else the list price.
  double total_cost() const;
  TokensByModel tokens_by_model() const;
};

/// What the screens need of a session beyond the active one: when it
/// started and what it weighed.
struct SessionTotal {
  UtcTime start;
  /// As Session::weighted_tokens gives it.
  double weighted_tokens = 0.0;

  friend bool operator==(const SessionTotal&, const SessionTotal&) = default;
};

/// The totals of `sessions`, in their order.
std::vector<SessionTotal> session_totals(const std::vector<Session>& sessions);

}  // namespace quarsmith
