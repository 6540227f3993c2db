#include "cli/report_command.h"

#include <fmt/format.h>
#include <malloc.h>

#include <ostream>

#include "cli/run_mode.h"
#include "core/read/incremental_reader.h"
#include "core/sessions/recent_entries.h"
#include "core/sessions/sessions.h"
#include "core/store/history_reading.h"
#include "core/store/run_notices.h"
#include "core/store/usage_store.h"
#include "ui/report_view.h"
#include "ui/screen.h"
#include "utils/paths.h"

namespace quarsmith {

namespace {

CalendarPeriod calendar_period(ReportPeriod period) {
  if (period == ReportPeriod::WEEKLY) return CalendarPeriod::ISO_WEEK;
  return period == ReportPeriod::MONTHLY ? CalendarPeriod::MONTH : CalendarPeriod::DAY;
}

// The instants a report over `range` may need, whatever the zone: a day
// lies within a day and a half of its UTC date.
std::pair<std::optional<UtcTime>, std::optional<UtcTime>> utc_bounds(const DayRange& range) {
  const auto utc_day = [](std::chrono::local_days day) {
    return UtcTime(std::chrono::sys_days(day.time_since_epoch()));
  };
  std::pair<std::optional<UtcTime>, std::optional<UtcTime>> bounds;
  if (range.since) bounds.first = utc_day(*range.since) - std::chrono::days(2);
  if (range.until) bounds.second = utc_day(*range.until) + std::chrono::days(3);
  return bounds;
}

// The archive's records the logs no longer hold, within reach of `range`.
ArchivedEntries archived_beyond(UsageStore& store, const IncrementalReader& reader,
                                const DayRange& range, UtcTime now) {
  HistoryArchive* archive = store.history();
  if (archive == nullptr) return {};
  // A report reads the whole archive: once a week it checks it first.
  archive->check_integrity_when_due(now, std::chrono::hours(24 * 7));
  if (!archive->usable()) return {};
  const auto [from, to] = utc_bounds(range);
  return archived_entries(*archive, pass_keys(reader), from, to);
}

Report build_report(const ReportRequest& request, const DayRange& range, const Config& config,
                    const Environment& env, const Clock& clock, const LocalZone& local_zone,
                    const IncrementalReader& reader, const ArchivedEntries& archived) {
  if (request.period != ReportPeriod::WINDOWS) {
    std::vector<const UsageEntry*> entries = reader.delivered();
    entries.reserve(entries.size() + archived.entries.size());
    for (const UsageEntry& entry : archived.entries) entries.push_back(&entry);
    return calendar_report(entries, calendar_period(request.period), range, local_zone);
  }
  // The export's windows: always the standard length.
  SessionManager manager(5, clock);
  std::vector<UsageEntry> entries = reader.entries();
  entries.insert(entries.end(), archived.entries.begin(), archived.entries.end());
  const std::vector<Session>& sessions = manager.organize_sessions(std::move(entries));
  const UtcTime now = clock.now();
  // Measured against the plan the dashboard would settle on now, which
  // knows only the last days' sessions.
  const PlanChoice plan = detect_plan(config.claude_plan(), env.get("CLAUDE_PLAN"),
                                      session_totals_since(sessions, now - RECENT_LOOK_BACK), now);
  return window_report(sessions, range, local_zone, plan, manager.get_active_session());
}

}  // namespace

std::string report_text(const ReportRequest& request, const Config& config, const Environment& env,
                        const Clock& clock, const LocalZone& local_zone, int columns, bool color,
                        ReportReading* reading) {
  // A mistyped date is told before the logs are read.
  const DayRange range = parse_day_range(request.since, request.until);
  // Every log, through the parse cache as the export reads them, so that the
  // two agree and a second report reads only what changed; and what the
  // history archive keeps beyond them.
  IncrementalReader reader(find_claude_home(env));
  UsageStore store(env, reader.folders(), history_place(env, config.history_enabled()));
  store.restore(reader);
  reader.read(std::nullopt);
  store.remember(reader);
  // Each record once: what the logs hold as they decide, the rest from the
  // archive, as far back as it reaches.
  const ArchivedEntries archived = archived_beyond(store, reader, range, clock.now());
  if (reading != nullptr) {
    reading->errors = reader.stats().errors_encountered;
    reading->unreadable = reader.unreadable_dirs();
    reading->notices = store.take_notices();
  }
  const Report report =
      build_report(request, range, config, env, clock, local_zone, reader, archived);
  return request.json ? format_report_json(report, request.by_model)
                      : format_report_table(report, columns, request.by_model, color);
}

int run_report(const ReportRequest& request, Console& console, std::ostream& warnings,
               const Environment& env) {
  // A report holds every entry once and then ends. Blocks of the cache's
  // bytes and of the growing lists are handed back to the heap for the
  // entries that follow, instead of to the system, which would have to
  // fault fresh pages in for them again.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 30);
  try {
    const Config config = load_run_mode_config(request.config, env, warnings);
    warn_about_passed_over_data_path(env, warnings);
    const SystemClock clock;
    const ProcessLocalZone local_zone;
    ReportReading reading;
    const std::string text =
        report_text(request, config, env, clock, local_zone, query_terminal_size(env).columns,
                    console.color(), &reading);
    for (const std::string& notice : run_notices(env, reading.unreadable)) {
      warnings << notice << '\n';
    }
    for (const std::string& notice : reading.notices) warnings << notice << '\n';
    if (reading.errors > 0) {
      warnings << fmt::format("{} log lines or files could not be read and are not counted\n",
                              reading.errors);
    }
    warnings << std::flush;
    console.stream() << text << std::flush;
    return 0;
  } catch (const std::exception& error) {
    return report_run_mode_error(error, request.json, request.debug, console, warnings);
  }
}

}  // namespace quarsmith
