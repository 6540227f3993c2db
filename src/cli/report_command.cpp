#include "cli/report_command.h"

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <sstream>

#include "cli/run_mode.h"
#include "core/read/incremental_reader.h"
#include "core/read/log_places.h"
#include "core/sessions/recent_entries.h"
#include "core/sessions/sessions.h"
#include "core/settings/price_settings.h"
#include "core/store/history_reading.h"
#include "core/store/run_notices.h"
#include "core/store/usage_store.h"
#include "ui/report_view.h"
#include "ui/screen.h"

namespace quarsmith {

namespace {

CalendarPeriod calendar_period(ReportPeriod period) {
  if (period == ReportPeriod::WEEKLY) return CalendarPeriod::ISO_WEEK;
  return period == ReportPeriod::MONTHLY ? CalendarPeriod::MONTH : CalendarPeriod::DAY;
}

// The delivered entries with their details and the names of the folders
// their files lie in.
struct LinesRead {
  std::vector<std::string> folders;  // one per file; the lines view them
  std::vector<ResponseLine> lines;
};

LinesRead response_lines(const IncrementalReader& reader) {
  struct Span {
    const UsageEntry* begin;
    const UsageEntry* end;
    const FileMemory* memory;
    std::size_t folder;
  };
  LinesRead read;
  std::vector<Span> spans;
  for (const auto& [path, memory] : reader.pass_files()) {
    if (memory->entries.empty()) continue;
    const UsageEntry* begin = memory->entries.data();
    read.folders.push_back(std::filesystem::path(*path).parent_path().filename().string());
    spans.push_back({begin, begin + memory->entries.size(), memory, read.folders.size() - 1});
  }
  const std::less<const UsageEntry*> before;
  std::sort(spans.begin(), spans.end(),
            [&before](const Span& a, const Span& b) { return before(a.begin, b.begin); });
  read.lines.reserve(reader.delivered().size());
  for (const UsageEntry* entry : reader.delivered()) {
    const auto after = std::upper_bound(
        spans.begin(), spans.end(), entry,
        [&before](const UsageEntry* e, const Span& span) { return before(e, span.begin); });
    ResponseLine line{entry, nullptr, {}};
    if (after != spans.begin() && before(entry, std::prev(after)->end)) {
      const Span& span = *std::prev(after);
      const auto index = static_cast<std::size_t>(entry - span.begin);
      if (index < span.memory->details.size()) line.details = &span.memory->details[index];
      line.log_folder = read.folders[span.folder];
    }
    read.lines.push_back(line);
  }
  return read;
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

// The earliest time of any record the logs hold now; `now` when they hold
// none.
UtcTime earliest_logged(const IncrementalReader& reader, UtcTime now) {
  UtcTime earliest = now;
  for (const auto& [path, memory] : reader.pass_files()) {
    for (const UsageEntry& entry : memory->entries) {
      earliest = std::min(earliest, entry.timestamp.utc);
    }
  }
  return earliest;
}

// What the archive adds to the logs: its records the logs no longer hold,
// and for a calendar report the sums of the past no log reaches.
struct ArchivedPart {
  ArchivedEntries entries;
  std::vector<SpanSum> sums;
  std::optional<UtcTime> lines_from;
};

// The archive's records the logs no longer hold, within reach of `range`.
// For a calendar report the local days that end well before the logs'
// earliest record (so that no line a log still holds belongs to a response
// there) are added up from the archive's sums over them, made when missing.
ArchivedPart archived_beyond(UsageStore& store, const IncrementalReader& reader,
                             const ReportRequest& request, const DayRange& range, UtcTime now,
                             const LocalZone& zone) {
  HistoryArchive* archive = store.history();
  if (archive == nullptr) return {};
  // A report reads the whole archive: once a week it checks it first.
  archive->check_integrity_when_due(now, std::chrono::hours(24 * 7));
  if (!archive->usable()) return {};
  const auto [from, to] = utc_bounds(range);
  ArchivedPart part;
  const std::optional<UtcTime> first = archive->earliest_record();
  std::optional<std::vector<TimeSpan>> spans;
  if (request.period != ReportPeriod::WINDOWS && first) {
    spans = local_day_spans(zone, *first, earliest_logged(reader, now) - 2 * RESPONSE_REACH);
  }
  if (spans && !spans->empty() && archive->sum_spans(*spans)) {
    // The sums and the records after them as one moment of the archive left
    // them, whatever another run adds meanwhile.
    const HistoryArchive::Snapshot snapshot(*archive);
    if (archive->span_sums(*spans, part.sums)) {
      part.lines_from = spans->back().to;
      // Records just before still tell which responses began there.
      const UtcTime reach = *part.lines_from - RESPONSE_REACH;
      part.entries =
          archived_entries(*archive, reader, from ? std::max(*from, reach) : reach, to, false);
      return part;
    }
  }
  part.entries = archived_entries(*archive, reader, from, to, false);
  return part;
}

// The logs' lines, read on `machine`, and the archive's after them.
void add_archived_lines(LinesRead& lines, const ArchivedEntries& archived,
                        std::string_view machine) {
  for (ResponseLine& line : lines.lines) line.machine = machine;
  lines.lines.reserve(lines.lines.size() + archived.entries.size());
  for (std::size_t i = 0; i < archived.entries.size(); ++i) {
    lines.lines.push_back({&archived.entries[i], &archived.details[i],
                           archived.log_folders[archived.log_file_of[i]],
                           archived.machines[archived.machine_of[i]]});
  }
}

Report build_report(const ReportRequest& request, const DayRange& range, const Config& config,
                    const Environment& env, const Clock& clock, const LocalZone& local_zone,
                    const IncrementalReader& reader, const ArchivedEntries& archived,
                    const ReportInput& input) {
  if (request.period != ReportPeriod::WINDOWS) {
    return calendar_report(input, calendar_period(request.period), range, local_zone);
  }
  // The export's windows: always the standard length.
  SessionManager manager(STANDARD_SESSION_HOURS, clock);
  std::vector<UsageEntry> entries = reader.entries();
  entries.insert(entries.end(), archived.entries.begin(), archived.entries.end());
  const std::vector<Session>& sessions = manager.organize_sessions(std::move(entries));
  const UtcTime now = clock.now();
  // Measured against the plan the dashboard would settle on now, which
  // knows only the last days' sessions.
  const PlanChoice plan =
      detect_plan(config.values().claude_plan.value().name, env.get("CLAUDE_PLAN"),
                  session_totals_since(sessions, now - RECENT_LOOK_BACK), now);
  return window_report(input, sessions, range, local_zone, plan, manager.get_active_session());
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
  const std::optional<HistoryPlace> history = history_place(env, config.history_enabled());
  UsageStore store(env, reader.folders(), history);
  store.restore(reader);
  reader.read(std::nullopt);
  store.remember(reader);
  // Each record once: what the logs hold as they decide, the rest from the
  // archive, as far back as it reaches.
  const ArchivedPart archived =
      archived_beyond(store, reader, request, range, clock.now(), local_zone);
  if (reading != nullptr) {
    reading->errors = reader.stats().errors_encountered;
    reading->unreadable = reader.unreadable_dirs();
    reading->notices = store.take_notices();
  }
  std::ostringstream price_warnings;
  const PriceTable prices(price_settings(config, price_warnings));
  LinesRead lines = response_lines(reader);
  const HistoryArchive* archive = store.history();
  // Lines read here are this machine's, by the name its archive gives it.
  const std::string machine =
      archive != nullptr ? archive->machine() : history_place(env, true)->machine;
  add_archived_lines(lines, archived.entries, machine);
  const ReportInput input{lines.lines,
                          &prices,
                          env.get("HOME").value_or(""),
                          request.by_model,
                          request.by_project,
                          request.by_machine,
                          archived.sums,
                          archived.lines_from};
  const Report report =
      build_report(request, range, config, env, clock, local_zone, reader, archived.entries, input);
  if (reading != nullptr) {
    reading->unpriced_responses = report.unpriced_responses;
    reading->price_warnings = price_warnings.str();
  }
  const ReportBreakdown breakdown{request.by_model, request.by_project, request.by_machine};
  return request.json ? format_report_json(report, breakdown)
                      : format_report_table(report, columns, breakdown, color);
}

int run_report(const ReportRequest& request, Console& console, std::ostream& warnings,
               const Environment& env) {
  // A report holds every entry once and then ends. Blocks of the cache's
  // bytes and of the growing lists are handed back to the heap for the
  // entries that follow, instead of to the system, which would have to
  // fault fresh pages in for them again.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 30);
  RunStart start;
  start.config = request.config;
  start.json = request.json;
  start.debug = request.debug;
  return start_run(
      run_mode(RunModeKind::REPORT), start, console, warnings, env,
      [&](const Config& config, const Environment&) {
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
        warnings << reading.price_warnings;
        if (reading.unpriced_responses > 0) {
          warnings << fmt::format(
              "{} {} no known price and {} priced as Sonnet 4.x\n", reading.unpriced_responses,
              reading.unpriced_responses == 1 ? "response had" : "responses had",
              reading.unpriced_responses == 1 ? "is" : "are");
        }
        if (reading.errors > 0) {
          warnings << fmt::format("{} log lines or files could not be read and are not counted\n",
                                  reading.errors);
        }
        warnings << std::flush;
        console.stream() << text << std::flush;
        return 0;
      });
}

}  // namespace quarsmith
