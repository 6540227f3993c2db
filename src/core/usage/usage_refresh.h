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
#include "core/sessions/analyzer.h"
#include "core/sessions/sessions.h"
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

/// Reader, organizer and analyzer of the dashboard, kept for the whole run.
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
  /// the sessions and plan of the last good cycle. Outside debug mode the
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
  const SessionManager& session_manager() const { return *session_manager_; }

 private:
  bool debug_mode() const;
  /// The first cycle from the summary cache alone; false when it does not
  /// hold.
  bool run_from_summary(UsageData& data, const PlanSettled& plan_settled);
  /// The figures of the active session, once the sessions are settled.
  void count_active(UsageData& data);
  /// The provider's fresh reading and what it implies, from the readings
  /// the status line keeps.
  void read_official(UsageData& data);
  void save_summary(UtcTime now);
  void detect_plan_once(UsageData& data, const PlanSettled& plan_settled);
  void organize(UsageData& data, std::vector<UsageEntry> entries);
  /// Brings the sessions of the last cycle up to date with the reader's
  /// delta, where that gives exactly what organizing anew would; false when
  /// they must be organized anew.
  bool refile(UsageData& data, const Instant& since, std::chrono::hours session_duration);
  /// Hands the analyzer the sessions the screen can look at.
  void feed_analyzer();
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
  /// Remembers the logs between cycles, for the whole run.
  std::unique_ptr<IncrementalReader> reader_;
  /// What is remembered between runs, of the reader's data directory.
  std::unique_ptr<UsageStore> store_;
  /// Whether the reader was handed what the store remembers.
  bool store_restored_ = false;
  std::optional<UtcTime> cache_saved_at_;
  std::unique_ptr<SessionManager> session_manager_;
  UsageAnalyzer analyzer_;
  /// Whether the last cycle completed: only then may an unchanged reading
  /// keep its organization, analysis and first debug block.
  bool last_cycle_complete_ = false;
  /// Whether the summary cache was tried (by the first cycle).
  bool summary_tried_ = false;
  /// Whether the parse cache was written by this cycle, so that the summary
  /// follows once the sessions are settled.
  bool summary_due_ = false;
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
