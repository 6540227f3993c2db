#pragma once

// The session organizer: entries filed into the fixed Europe/Berlin
// five-hour windows, the active session and the month's count.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sessions/zone_rules.h"
#include "models/instant.h"
#include "models/session.h"
#include "models/usage.h"
#include "utils/clock.h"

namespace quarsmith {

/// The zone whose wall clock fixes the session windows.
inline constexpr std::string_view SESSION_ZONE = "Europe/Berlin";

/// Rules of the time zone `name` from the system's time-zone database. Throws
/// std::runtime_error "Time zone {name} is missing from the time-zone database: {detail}"
/// when the database does not know it (or cannot be read at all).
ZoneRules locate_time_zone(std::string_view name);

/// How many sessions the current month has used, against the monthly allowance.
struct MonthlySessions {
  int current = 0;
  int limit = 50;
};

/// Files usage entries into the fixed Europe/Berlin windows (21:00, 02:00,
/// 07:00, 12:00 and 16:00 local) and answers which session is running now.
///
/// The manager owns its list: the refresh cycle keeps one manager for the
/// whole run and brings its list up to date in place, and the screen, the
/// status line and the reports borrow that list. "Now" comes from the clock
/// given at construction, which must outlive the manager.
class SessionManager {
 public:
  /// Uses the machine's clock. `session_hours` is handed to every session as
  /// its nominal length, which the session record overrides with five hours.
  explicit SessionManager(int session_hours = 5);
  SessionManager(int session_hours, const Clock& clock);
  SessionManager(int session_hours, const Clock&& clock) = delete;  // would dangle

  /// Sorts the entries by time (stably), files them into one session per window
  /// that holds any, and keeps that list. An empty input returns an empty list
  /// and leaves the manager as it was. Throws when the zone rules are missing.
  const std::vector<Session>& organize_sessions(std::vector<UsageEntry> entries);
  /// The same for the entries of `chunks` taken in order, each chunk let go
  /// once its last entry is filed: what is taken from a reader is moved into
  /// the sessions and held once. The sessions are filled on `threads`
  /// threads at most (1: on the calling one alone; by default on the usable
  /// cores when there are entries enough to pay for it): the same either way.
  const std::vector<Session>& organize_chunks(EntryChunks chunks, std::size_t threads = 0);

  /// What organize_sessions would give for the entries of the list without
  /// those before `cut`: their sessions lose those entries, sessions left
  /// empty go, and every status is settled anew for now.
  void drop_entries_before(UtcTime cut);

  /// What organize_sessions would give for the entries of the list followed
  /// by `later`, when that can be had by filing `later` at the end: each of
  /// them later than every filed entry and no earlier than the one before it,
  /// and its window starting no earlier than the last session. With `ties`,
  /// the first of `later` may also share the time of the last filed entry
  /// (the caller knows a pass would put it after).
  /// Returns false and changes nothing otherwise.
  bool file_later_entries(const std::vector<UsageEntry>& later, bool ties = false);

  /// Sets the status of every session of the list as an organization now
  /// would: active while its window is open.
  void settle_statuses();

  /// Window start of `timestamp` in UTC (see the .cpp for the daylight-saving
  /// change days). The span of the returned start always holds `timestamp`.
  Instant find_session_start(const Instant& timestamp) const;

  /// The session of the window that is open now, when it is still active;
  /// nullptr otherwise. Points into the list of the last organization.
  const Session* get_active_session() const;
  /// The same among `sessions`, a list ascending by start.
  const Session* active_session_in(const std::vector<Session>& sessions) const;

  /// Takes `sessions` as its list: what organize_sessions gave, or the
  /// recent end of it, for answering which session runs now.
  void adopt_sessions(std::vector<Session> sessions) { sessions_ = std::move(sessions); }
  /// A manager of the same windows and clock whose list is `sessions`: a list
  /// kept elsewhere (a summary's recent sessions) goes through the same steps
  /// as the manager's own.
  SessionManager with_sessions(std::vector<Session> sessions) const;
  /// Hands the list over, leaving the manager with none.
  std::vector<Session> release_sessions() { return std::exchange(sessions_, {}); }

  /// Sessions with entries whose UTC start lies in the current UTC month,
  /// counted over the manager's own list.
  MonthlySessions get_monthly_sessions() const;
  /// Same, counted over `sessions` instead (even an empty list).
  MonthlySessions get_monthly_sessions(const std::vector<Session>& sessions) const;
  /// Same, over sessions known by their totals, each of which holds entries.
  MonthlySessions get_monthly_sessions(const std::vector<SessionTotal>& sessions) const;

  std::chrono::hours session_duration() const { return session_duration_; }
  /// The sessions of the last organization, ascending by start.
  const std::vector<Session>& sessions() const { return sessions_; }

 private:
  const ZoneRules& zone() const;

  std::chrono::hours session_duration_;
  const Clock* clock_;
  /// Looked up on first use so that a missing zone surfaces as an error of the
  /// organization, not of the construction.
  mutable std::shared_ptr<const ZoneRules> zone_;
  std::vector<Session> sessions_;
};

}  // namespace quarsmith
