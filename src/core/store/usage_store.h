#pragma once

// The store: the one face over what a run remembers of one Claude data
// directory. A run mode asks it for the usage of the folder as of now, and
// hands it the reader to restore and to remember; which files lie behind it,
// their names, their lock and their bound stay inside this room.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/read/incremental_reader.h"
#include "core/sessions/sessions.h"
#include "core/sessions/usage_summary.h"
#include "core/store/cached_reader.h"
#include "core/store/early_listing.h"
#include "core/store/history_archive.h"
#include "core/store/summary_store.h"
#include "models/instant.h"
#include "utils/environment.h"

namespace quarsmith {

/// How a summary came about.
enum class SummarySource {
  LOGS,       ///< organized from a reading pass
  CACHE,      ///< the cached one, as it was
  NEW_LINES,  ///< the cached one with new lines filed in
};

/// A log file that grew since a summary was taken: where it stood, and the
/// lines it gained, read on from there.
struct GrownFile {
  std::string path;
  ResumePoint before;
  FileMemory lines;
};

/// What is remembered between runs of one Claude data directory. Off (it
/// reads and writes nothing, and every answer comes from the logs) when
/// QUARSMITH_NO_CACHE is "1", the environment names no cache directory, or
/// that directory is refused. Never fails a run for its own sake: anything
/// wrong with what it remembers counts as nothing remembered. One per run.
class UsageStore {
 public:
  /// The store of the logs below `folders`, read as one list; with
  /// `history`, every record it reads is also kept in the history archive
  /// there.
  UsageStore(const Environment& env, std::vector<std::filesystem::path> folders,
             std::optional<HistoryPlace> history);
  ~UsageStore();
  UsageStore(const UsageStore&) = delete;
  UsageStore& operator=(const UsageStore&) = delete;

  /// The sessions of the entries stamped within RECENT_LOOK_BACK before
  /// `now` (the time of `manager`'s clock), summarized; equal to organizing
  /// the entries of a new TokenTracker's pass. A run that finds the logs as
  /// the last run left them, or grown by lines of records not met before and
  /// later than all others, reads only those lines; any other change reads
  /// what the store does not know and brings it up to date. The history
  /// archive gets the records of the lines read. `unreadable`,
  /// when given, gets the folders below the data directory that could not be
  /// read and were passed over.
  UsageSummary usage(SessionManager& manager, UtcTime now, SummarySource* source = nullptr,
                     std::vector<std::filesystem::path>* unreadable = nullptr);

  /// The same from what the store remembers alone, when that still holds or
  /// only new lines need filing in (then it is brought up to date); nothing
  /// when the logs must be read, or the store is off. A failure of the file
  /// listing passes through.
  std::optional<UsageSummary> remembered_usage(
      const SessionManager& manager, UtcTime now, SummarySource* source = nullptr,
      std::vector<std::filesystem::path>* unreadable = nullptr);

  /// Takes the logs for the next remembered_usage from `early` (which must
  /// outlive that call) when it listed this store's folders.
  void use_early_listing(EarlyListing* early) { early_ = early; }

  /// Hands `reader` (before its first pass) what the store remembers of its
  /// files.
  void restore(IncrementalReader& reader);
  /// Remembers what `reader` learnt, when that changed since restore or the
  /// last time, and adds to the history archive the records it knows that
  /// the archive lacks (the first time in every run whatever changed, since
  /// the archive may lag behind the caches). Never throws.
  void remember(const IncrementalReader& reader);
  /// The history archive, opened when first asked for; nothing when history
  /// is off or the archive cannot be used.
  HistoryArchive* history();
  /// What the history archive had to say (refused, set aside, no room),
  /// once each; for the run to show beside its figures.
  std::vector<std::string> take_notices();
  /// Remembers the summary of `sessions` (organized from the entries of
  /// `reader`'s last pass, bounded at RECENT_LOOK_BACK before `now`). Never
  /// throws.
  void remember_sessions(const IncrementalReader& reader, std::vector<Session> sessions,
                         UtcTime now);
  /// The same for sessions held as `older`, tallies that kept all their
  /// entries, followed by `sessions`.
  void remember_sessions(const IncrementalReader& reader, const std::vector<SessionTally>& older,
                         const std::vector<Session>& sessions, UtcTime now);

 private:
  /// Saves `summary` (of `reader`'s last pass, as of `now`) with the keys the
  /// pass met; for callers that found the summaries on. Never throws.
  void remember_summary(const IncrementalReader& reader, UsageSummary summary, UtcTime now);

  void archive(const IncrementalReader& reader);
  void archive_growth(const std::vector<GrownFile>& grown);

  std::vector<std::filesystem::path> folders_;
  ParseCache parse_cache_;
  SummaryStore summaries_;
  std::optional<HistoryPlace> history_place_;
  std::optional<HistoryArchive> history_;
  /// The reader's generation when its records were last offered.
  std::optional<std::uint64_t> archived_generation_;
  /// Whether the archive is left with its journal (the status line's runs).
  bool leave_journal_ = false;
  EarlyListing* early_ = nullptr;
};

/// A store for the log folders `env` leads to, asked once for their usage,
/// keeping what it reads in the archive at `history`; `notices` gets what
/// the archive had to say; the logs come from `early` when it listed them.
/// Throws QuarsmithPathError when there is no log folder.
UsageSummary load_usage_summary(const Environment& env, SessionManager& manager, UtcTime now,
                                SummarySource* source = nullptr,
                                std::vector<std::filesystem::path>* unreadable = nullptr,
                                const std::optional<HistoryPlace>& history = std::nullopt,
                                std::vector<std::string>* notices = nullptr,
                                EarlyListing* early = nullptr);

}  // namespace quarsmith
