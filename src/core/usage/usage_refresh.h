#pragma once

// The data step of a dashboard refresh: bring the logs up to date, organize
// them into sessions, feed the analyzer and settle the plan, leaving the
// figures the screen is drawn from. The logs are remembered between cycles, so
// a cycle costs what changed in them.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/read/incremental_reader.h"
#include "core/read/log_scan.h"
#include "core/read/watched_scan.h"
#include "core/sessions/analyzer.h"
#include "core/sessions/sessions.h"
#include "core/sessions/usage_summary.h"
#include "core/settings/config.h"
#include "core/store/official_readings.h"
#include "core/store/usage_store.h"
#include "core/usage/usage_data.h"
#include "models/session.h"
#include "models/usage.h"
#include "utils/clock.h"
#include "utils/debug_log.h"
#include "utils/environment.h"

namespace quarsmith {

/// The analyzer's settings: debug mode and the pause threshold.
AnalyzerSettings analyzer_settings(const Config& config);

/// Where the dashboard's refresh stands between two cycles. The state says
/// what the reader, the store and the organizer hold, and so what the next
/// cycle may keep and what the end of the run writes:
///
///   FIRST ---- no cycle yet: the summary cache is untried, the reader holds
///     |        nothing. Outside debug mode the first cycle takes the screen
///     |        from the summary cache when that holds (-> UNREAD); otherwise,
///     |        and in debug mode, it reads like any later one.
///     v
///   UNREAD --- the reader has not been handed what the store remembers. A
///     |        cycle begins by handing it over; a new list of log folders
///     |        (a new reader and store) comes back here first.
///     v
///   BROKEN --- the store was handed over, but the last cycle failed: the
///     |        next one reads and organizes anew. The end of the run writes
///     |        the parse cache, not the summary.
///     |   BROKEN_SUMMARY_DUE: the same, and the failed cycle wrote the parse
///     |        cache after the summary, so the next completed cycle writes
///     |        the summary too.
///     v
///   COMPLETE - the last cycle completed: the organization, the analysis and
///              the first debug block follow the reader's last pass, so an
///              unchanged reading keeps them; a changed one files what changed
///              where it can. The end of the run writes both caches.
///
/// Every reading cycle first steps back to BROKEN (or UNREAD, or
/// BROKEN_SUMMARY_DUE), and only the end of a cycle that went through sets
/// COMPLETE: a failure anywhere leaves the state a cycle that did not finish.
enum class CycleState { FIRST, UNREAD, BROKEN, BROKEN_SUMMARY_DUE, COMPLETE };

/// Reader, organizer and analyzer of the dashboard, kept for the whole run.
/// The organizer's list holds the sessions a burn-rate look-back reaches,
/// the tallies of the refresh those before it: the screen, the status line
/// and the reports borrow both (UsageData::current_sessions and
/// older_sessions).
class UsageRefresh {
 public:
  /// Called once per run, right after the plan is settled.
  using PlanSettled = std::function<void(const UsageData&)>;

  /// Looks up the Claude data directory at once (QuarsmithPathError when
  /// there is none) and builds the analyzer from the settings. The referenced
  /// objects must outlive the refresh.
  UsageRefresh(const Config& config, const Environment& env, const Clock& clock,
               DebugLog& debug_log);

  /// One refresh cycle: bring the last 30 days of entries up to date,
  /// reorganize and re-feed the analyzer when they changed, settle the plan
  /// once, and write the results into `data`. Failures throw; `data` keeps
  /// the plan and figures of the last good cycle. Outside debug mode the
  /// first cycle takes the figures from the summary cache when that still
  /// holds, and the next one reads the logs.
  void run(UsageData& data, const PlanSettled& plan_settled = {});

  /// Writes what the reader knows to the parse cache, when it has changed,
  /// and the sessions to the summary cache; for the end of a run.
  void save_cache();

  /// The analyzer as the latest cycle fed it.
  UsageAnalyzer& analyzer() { return analyzer_; }
  /// The organizer of the latest cycle: the active session and the month's
  /// count.
  const SessionManager& session_manager() const { return session_manager_; }
  CycleState state() const { return state_; }

 private:
  bool debug_mode() const;
  /// The first cycle from the summary cache alone; false when it does not
  /// hold.
  bool run_from_summary(UsageData& data, const PlanSettled& plan_settled);
  /// The reading cycle: everything but the summary cache's first screen.
  void read_cycle(UsageData& data, const PlanSettled& plan_settled);
  /// The footer's count of log names below the reader's folders.
  std::int64_t jsonl_name_count();
  /// The figures of the active session, once the sessions are settled.
  void count_active(UsageData& data);
  /// The provider's fresh reading and what it implies, from the readings
  /// the status line keeps.
  void read_official(UsageData& data);
  void save_summary(UtcTime now);
  void detect_plan_once(UsageData& data, const PlanSettled& plan_settled);
  void organize(UsageData& data, EntryChunks entries);
  /// Lends `data` the organizer's list, now that the cycle has settled it.
  void show_sessions(UsageData& data);
  /// Empties the organizer's list for a new organization (or a failed
  /// reading), moving the list `data` borrows aside, so that `data` keeps
  /// the last good sessions until a cycle settles new ones, as it always did.
  void hold_sessions_aside(UsageData& data);
  /// Brings the sessions of the last cycle up to date with the reader's
  /// delta, where that gives exactly what organizing anew would; false when
  /// they must be organized anew.
  bool refile(const Instant& since);
  /// The totals of every session, tallied or held in full.
  std::vector<SessionTotal> all_totals() const;
  /// Hands the analyzer the sessions the screen can look at, and tallies
  /// those it can no longer reach.
  void feed_analyzer();
  /// Tallies the sessions no look-back from `now` reaches.
  void tally_unreachable(UtcTime now);
  /// Whether the clock went back behind the last tallying, so that sessions
  /// a look-back now reaches may be tallies.
  bool clock_went_back(UtcTime now) const;
  /// The store of the reader's data directory, made when first needed.
  UsageStore& store();
  /// Starts a new reader from the store, which remembers it after the
  /// reader's first pass and then now and then.
  void restore_cache();
  void save_cache(UtcTime now);

  const Config& config_;
  const Environment& env_;
  const Clock& clock_;
  DebugLog& debug_log_;
  CycleState state_ = CycleState::FIRST;
  /// Remembers the logs between cycles, for the whole run.
  std::unique_ptr<IncrementalReader> reader_;
  /// The reader's folders as the kernel's watch keeps them, so that a cycle
  /// lists and examines only what changed.
  std::unique_ptr<WatchedLogScan> scan_;
  /// The footer's count, kept from one cycle to the next.
  JsonlNameCounter name_counter_;
  /// What is remembered between runs, of the reader's data directory.
  std::unique_ptr<UsageStore> store_;
  /// When this cycle's reader last wrote the parse cache; nothing until it
  /// does after being handed the store.
  std::optional<UtcTime> cache_saved_at_;
  /// The one list of the cycle's sessions, kept for the whole run.
  SessionManager session_manager_;
  /// The sessions before the organizer's list, which no burn-rate look-back
  /// reaches any more: held as tallies, which keep of each entry only what
  /// the totals, the budgets and the cut at the look-back's edge read.
  std::vector<SessionTally> older_;
  /// The clock when sessions were last tallied.
  std::optional<UtcTime> tallied_at_;
  /// The last good list and its tallies, moved aside (not copied) while a
  /// cycle that replaces them has not settled the new ones; empty otherwise.
  std::vector<Session> held_;
  std::vector<SessionTally> held_older_;
  UsageAnalyzer analyzer_;
  /// The first debug block of the latest organization, written again by
  /// cycles that keep it.
  std::string token_debug_block_;
  /// The provider's readings the status line keeps; nothing when the
  /// environment names no state folder.
  std::optional<ReadingsWatch> readings_;
  /// What the history archive said during the run, shown in every cycle's
  /// debug log as the other notices are.
  std::vector<std::string> history_notices_;
  /// The clock when the analyzer was last fed.
  UtcTime analyzer_fed_at_{};
};

/// First debug block: entry count, per-model raw and weighted sums in order
/// of first appearance, and the weighted total.
std::string format_token_debug_block(const std::vector<UsageEntry>& entries);

/// Debug block appended after the second when the run has something to say
/// beside its figures (run_notices): a refused cache folder, folders it
/// could not read.
std::string format_notices_debug_block(const std::vector<std::string>& notices);

/// Debug block appended when the screen shows one of the provider's
/// readings: where it was kept, when it was read, its figures and what they
/// imply, and how the shares now were worked out from them (`now`).
std::string format_official_debug_block(const OfficialReading& reading,
                                        std::optional<double> implied,
                                        const std::filesystem::path& file,
                                        const std::optional<OfficialNow>& now = std::nullopt);

/// Second debug block, to be appended: the active session's figures (when
/// there is one) and the count the screen will use.
std::string format_weighted_debug_block(const Session* active, double count);

}  // namespace quarsmith
