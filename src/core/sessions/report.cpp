#include "core/sessions/report.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

namespace quarsmith {

namespace {

using std::chrono::local_days;

constexpr std::size_t kModelCount = ModelType::UNKNOWN + 1;

constexpr std::array<std::pair<ReportPeriod, std::string_view>, 4> kPeriodNames{{
    {ReportPeriod::DAILY, "daily"},
    {ReportPeriod::WEEKLY, "weekly"},
    {ReportPeriod::MONTHLY, "monthly"},
    {ReportPeriod::WINDOWS, "windows"},
}};

// Sums per model, so that a row's model list and its by-model lines come
// from one pass over its entries.
struct ModelSums {
  std::array<UsageFigures, kModelCount> figures;

  void add(const UsageEntry& entry) { figures[entry.model.id()].add(entry); }

  ReportRow row(std::string period) const {
    ReportRow row;
    row.period = std::move(period);
    for (std::size_t id = 0; id < kModelCount; ++id) {
      if (figures[id].models.empty()) continue;  // no entry of this model
      const ModelType model(static_cast<ModelType::Id>(id));
      row.figures.add(figures[id]);
      row.by_model.emplace_back(model, figures[id]);
    }
    return row;
  }
};

// The zone's offset changes far more rarely than once a minute, and entries
// of one file mostly follow each other: the last minute's answer serves again.
class OffsetMemo {
 public:
  explicit OffsetMemo(const LocalZone& zone) : zone_(zone) {}
  local_days day_of(UtcTime when) {
    const auto minute = std::chrono::floor<std::chrono::minutes>(when);
    if (minute != minute_) {
      minute_ = minute;
      offset_ = zone_.offset_at(when);
    }
    return std::chrono::floor<std::chrono::days>(
        std::chrono::local_time<Microseconds>(when.time_since_epoch() + offset_));
  }

 private:
  const LocalZone& zone_;
  std::chrono::sys_time<std::chrono::minutes> minute_ =
      std::chrono::sys_time<std::chrono::minutes>::min();
  std::chrono::seconds offset_{0};
};

void add_model(std::vector<ModelType>& to, ModelType model) {
  const auto at = std::lower_bound(to.begin(), to.end(), model);
  if (at == to.end() || *at != model) to.insert(at, model);
}

std::string window_label(LocalTime start) {
  const auto day = std::chrono::floor<std::chrono::days>(start);
  const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::minutes>(start - day));
  return fmt::format("{} {:02}:{:02}", format_day(day), time.hours().count(),
                     time.minutes().count());
}

// Whether the wall-clock reading of `start` (at `offset`) comes twice, as
// in the hour the clocks go back: another offset nearby gives the same
// reading at another instant.
bool repeated_reading(const LocalZone& zone, UtcTime start, std::chrono::seconds offset) {
  using std::chrono::hours;
  for (const UtcTime probe : {start - hours(3), start + hours(3)}) {
    const std::chrono::seconds other = zone.offset_at(probe);
    if (other == offset) continue;
    const UtcTime twin = start + offset - other;
    if (twin != start && zone.offset_at(twin) == other) return true;
  }
  return false;
}

}  // namespace

std::string_view to_string(ReportPeriod period) {
  for (const auto& [value, name] : kPeriodNames) {
    if (value == period) return name;
  }
  return "daily";
}

std::optional<ReportPeriod> report_period(std::string_view name) {
  for (const auto& [value, known] : kPeriodNames) {
    if (known == name) return value;
  }
  return std::nullopt;
}

DayRange parse_day_range(const std::optional<std::string>& since,
                         const std::optional<std::string>& until) {
  const auto read = [](const std::optional<std::string>& text, std::string_view option) {
    std::optional<local_days> day;
    if (!text) return day;
    day = parse_day(*text);
    if (!day) {
      throw std::invalid_argument(std::string(option) + " expects a date as YYYY-MM-DD, not " +
                                  *text);
    }
    return day;
  };
  DayRange range{read(since, "--since"), read(until, "--until")};
  if (range.since && range.until && *range.since > *range.until) {
    throw std::invalid_argument("--since " + *since + " lies after --until " + *until);
  }
  return range;
}

void UsageFigures::add(const UsageEntry& entry) {
  tokens = tokens + entry.tokens;
  weighted_tokens += entry.weighted_tokens();
  cost_usd += entry.cost();
  add_model(models, entry.model);
}

void UsageFigures::add(const UsageFigures& other) {
  tokens = tokens + other.tokens;
  weighted_tokens += other.weighted_tokens;
  cost_usd += other.cost_usd;
  for (const ModelType model : other.models) add_model(models, model);
}

Report calendar_report(std::span<const UsageEntry* const> entries, CalendarPeriod period,
                       const DayRange& range, const LocalZone& zone) {
  std::map<local_days, ModelSums> periods;
  OffsetMemo memo(zone);
  for (const UsageEntry* entry : entries) {
    const local_days day = memo.day_of(entry->timestamp.utc);
    if (!range.holds(day)) continue;
    periods[period_start(day, period)].add(*entry);
  }
  Report report;
  report.period = period == CalendarPeriod::DAY        ? ReportPeriod::DAILY
                  : period == CalendarPeriod::ISO_WEEK ? ReportPeriod::WEEKLY
                                                       : ReportPeriod::MONTHLY;
  report.range = range;
  report.rows.reserve(periods.size());
  for (const auto& [start, sums] : periods) {
    report.rows.push_back(sums.row(period_label(start, period)));
    report.totals.add(report.rows.back().figures);
  }
  return report;
}

Report window_report(const std::vector<Session>& sessions, const DayRange& range,
                     const LocalZone& zone, const PlanChoice& plan, const Session* running) {
  Report report;
  report.period = ReportPeriod::WINDOWS;
  report.range = range;
  report.plan = plan;
  report.allowance = plan_allowance(plan);
  for (const Session& session : sessions) {
    const std::chrono::seconds offset = zone.offset_at(session.start_time.utc);
    const LocalTime local_start = LocalTime{session.start_time.utc.time_since_epoch() + offset};
    if (!range.holds(std::chrono::floor<std::chrono::days>(local_start))) continue;
    ModelSums sums;
    for (const UsageEntry& entry : session.entries) sums.add(entry);
    std::string label = window_label(local_start);
    // Two windows may open at the same local hour the night the clocks go
    // back: the offset tells them apart.
    if (repeated_reading(zone, session.start_time.utc, offset)) {
      label += " " + format_offset(std::chrono::duration_cast<std::chrono::minutes>(offset));
    }
    ReportRow row = sums.row(std::move(label));
    row.start =
        Instant{session.start_time.utc, std::chrono::duration_cast<std::chrono::minutes>(offset)};
    row.share_percent =
        usage_percent(row.figures.weighted_tokens, static_cast<double>(report.allowance));
    row.over_allowance = row.figures.weighted_tokens > static_cast<double>(report.allowance);
    row.running = &session == running;
    report.totals.add(row.figures);
    report.rows.push_back(std::move(row));
  }
  return report;
}

std::vector<SessionTotal> session_totals_since(const std::vector<Session>& sessions, UtcTime cut) {
  std::vector<SessionTotal> totals;
  for (const Session& session : sessions) {
    if (session.end_time.utc <= cut) continue;
    double weighted = 0.0;
    bool any = false;
    for (const UsageEntry& entry : session.entries) {
      if (entry.timestamp.utc < cut) continue;
      weighted += entry.weighted_tokens();
      any = true;
    }
    if (any) totals.push_back({session.start_time.utc, weighted});
  }
  return totals;
}

}  // namespace quarsmith
