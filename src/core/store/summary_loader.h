#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/read/incremental_reader.h"
#include "core/sessions/sessions.h"
#include "core/sessions/usage_summary.h"
#include "models/instant.h"
#include "utils/environment.h"

namespace quarsmith {

/// The sessions of the entries stamped within RECENT_LOOK_BACK before `now`
/// (the time of `manager`'s clock), summarized, from the Claude data
/// directory that `env` leads to; equal to organizing the entries of a new
/// TokenTracker's pass. With the caches on, a run that finds the logs as the
/// last run left them, or grown by lines of records not met before and
/// later than all others, reads only those lines; any other change reads
/// what the parse cache does not know and brings both caches up to date.
/// Throws QuarsmithPathError when there is no data directory.
/// How a summary came about.
enum class SummarySource {
  LOGS,       ///< organized from a reading pass
  CACHE,      ///< the cached one, as it was
  NEW_LINES,  ///< the cached one with new lines filed in
};

/// `unreadable`, when given, gets the folders below the data directory that
/// could not be read and were passed over.
UsageSummary load_usage_summary(const Environment& env, SessionManager& manager, UtcTime now,
                                SummarySource* source = nullptr,
                                std::vector<std::filesystem::path>* unreadable = nullptr);

/// The same for the data directory `claude_path`, from the summary cache
/// alone, when it still holds or only new lines need filing in (then the
/// cache is brought up to date); nothing when the logs must be read, or the
/// cache is off. A failure of the file listing passes through.
std::optional<UsageSummary> load_cached_summary(
    const Environment& env, const std::filesystem::path& claude_path, const SessionManager& manager,
    UtcTime now, SummarySource* source = nullptr,
    std::vector<std::filesystem::path>* unreadable = nullptr);

/// Writes the summary of `sessions` (organized from the entries of
/// `reader`'s last pass, bounded at RECENT_LOOK_BACK before `now`) to the
/// summary cache, when it is on. Never throws.
void save_usage_summary(const Environment& env, const IncrementalReader& reader,
                        std::vector<Session> sessions, UtcTime now);

}  // namespace quarsmith
