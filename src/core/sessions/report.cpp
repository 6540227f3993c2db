#include "core/sessions/report.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>
#include <unordered_map>

namespace quarsmith {

namespace {

using std::chrono::local_days;

// Read in both directions, by to_string and report_period, so a name printed for a period is also
// accepted for it.
constexpr std::array<std::pair<ReportPeriod, std::string_view>, 4> kPeriodNames{{
    {ReportPeriod::DAILY, "daily"},
    {ReportPeriod::WEEKLY, "weekly"},
    {ReportPeriod::MONTHLY, "monthly"},
    {ReportPeriod::WINDOWS, "windows"},
}};

// The zone's offset changes far more rarely than once a minute, and entries
// of one file mostly follow each other: the last minute's answer serves again.
// An hour whose first and last instants have one offset has it throughout
// (a zone changes its offset at most twice a year), so one answer serves
// the whole hour, which a year of history needs: the C library may look
// at the zone's file for every question.
class OffsetMemo {
 public:
  explicit OffsetMemo(const LocalZone& zone) : zone_(zone) {}
  local_days day_of(UtcTime when) {
    const auto hour = std::chrono::floor<std::chrono::hours>(when);
    if (hour != hour_) {
      hour_ = hour;
      hour_offset_ = zone_.offset_at(UtcTime(hour));
      steady_ =
          zone_.offset_at(UtcTime(hour + std::chrono::hours(1)) - Microseconds(1)) == hour_offset_;
      minute_ = std::chrono::sys_time<std::chrono::minutes>::min();
    }
    std::chrono::seconds offset = hour_offset_;
    if (!steady_) {
      const auto minute = std::chrono::floor<std::chrono::minutes>(when);
      if (minute != minute_) {
        minute_ = minute;
        minute_offset_ = zone_.offset_at(when);
      }
      offset = minute_offset_;
    }
    return std::chrono::floor<std::chrono::days>(
        std::chrono::local_time<Microseconds>(when.time_since_epoch() + offset));
  }

 private:
  const LocalZone& zone_;
  std::chrono::sys_time<std::chrono::hours> hour_ =
      std::chrono::sys_time<std::chrono::hours>::min();
  std::chrono::seconds hour_offset_{0};
  bool steady_ = false;
  std::chrono::sys_time<std::chrono::minutes> minute_ =
      std::chrono::sys_time<std::chrono::minutes>::min();
  std::chrono::seconds minute_offset_{0};
};

void add_model(std::vector<std::string>& to, const std::string& model) {
  const auto at = std::lower_bound(to.begin(), to.end(), model);
  if (at == to.end() || *at != model) to.insert(at, model);
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
using TextMemo = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

struct ModelInfo {
  std::string label;
  ModelRates rates;
};

// The names rows are keyed on. Few models and folders recur over many
// thousands of lines, so each is worked out once.
class Names {
 public:
  Names(std::string_view home, const PriceTable& prices) : home_(home), prices_(prices) {
    while (home_.size() > 1 && home_.back() == '/') home_.pop_back();
    if (home_ == "/") home_.clear();
  }

  const ModelInfo& model_info(const UsageEntry& entry, const ResponseDetails& details) {
    return model_of(logged_model(entry, details));
  }
  const ModelInfo& model_of(std::string_view name) {
    // The texts lines share stay where they are: their place names them.
    for (const auto& [data, info] : recent_models_) {
      if (data == name.data()) return *info;
    }
    auto at = models_.find(name);
    if (at == models_.end()) {
      at = models_.emplace(std::string(name), ModelInfo{model_label(name), prices_.rates(name)})
               .first;
    }
    recent_models_[next_model_++ % recent_models_.size()] = {name.data(), &at->second};
    return at->second;
  }
  const std::string& model(const ResponseLine& line) {
    return model_info(*line.entry, details_of(line)).label;
  }

  const std::string& project(std::string_view folder) {
    if (folder.data() == last_folder_ && last_project_ != nullptr) return *last_project_;
    auto at = projects_.find(folder);
    if (at == projects_.end()) at = projects_.emplace(std::string(folder), shown(folder)).first;
    last_folder_ = folder.data();
    last_project_ = &at->second;
    return at->second;
  }

  // A line's own project: its working folder, else its log folder.
  const std::string& project_of(const ResponseLine& line) {
    const ResponseDetails& details = details_of(line);
    return project(details.cwd && !details.cwd->empty() ? std::string_view(*details.cwd)
                                                        : line.log_folder);
  }

 private:
  std::string shown(std::string_view folder) const {
    if (home_.empty() || !folder.starts_with(home_)) return std::string(folder);
    const std::string_view rest = folder.substr(home_.size());
    if (rest.empty() || rest.front() == '/') return "~" + std::string(rest);
    return std::string(folder);
  }

  std::string home_;
  const PriceTable& prices_;
  std::unordered_map<std::string, ModelInfo, TextHash, std::equal_to<>> models_;
  TextMemo projects_;
  std::array<std::pair<const char*, const ModelInfo*>, 4> recent_models_{};
  std::size_t next_model_ = 0;
  const char* last_folder_ = nullptr;
  const std::string* last_project_ = nullptr;
};

using FiguresByName = std::map<std::string, UsageFigures, std::less<>>;

// What a response or a line is grouped under: its machine with by_machine,
// else its project.
const std::string& group_of(const ReportInput& input, Names& names,
                            const BilledResponse& response) {
  return input.by_machine ? names.project(response.machine) : names.project(response.project);
}

const std::string& group_of(const ReportInput& input, Names& names, const ResponseLine& line) {
  return input.by_machine ? names.project(line.machine) : names.project_of(line);
}

// The sums of one row, in the breakdowns the report asks for.
class RowSums {
 public:
  void add_response(const ReportInput& input, const std::string& model, const std::string& project,
                    const TokenCount& tokens, std::int64_t cost_units) {
    add_sum(input, model, project, {1, tokens, cost_units, 0, {}});
  }

  /// Adds figures summed elsewhere.
  void add_sum(const ReportInput& input, const std::string& model, const std::string& project,
               const UsageFigures& sum) {
    const bool new_model = first_time(model, project);
    each_of(input, model, project, [&](UsageFigures& figures) {
      figures.responses += sum.responses;
      figures.tokens = figures.tokens + sum.tokens;
      figures.cost_units += sum.cost_units;
      figures.weighted_fifths += sum.weighted_fifths;
      if (new_model) add_model(figures.models, model);
    });
  }

  void add_line(const ReportInput& input, const std::string& model, const std::string& project,
                std::int64_t fifths) {
    const bool new_model = first_time(model, project);
    each_of(input, model, project, [&](UsageFigures& figures) {
      figures.weighted_fifths += fifths;
      if (new_model) add_model(figures.models, model);
    });
  }

  /// Whether anything but placeholders came in.
  bool empty() const { return !filled_; }

  ReportRow row(std::string period) const {
    ReportRow row;
    row.period = std::move(period);
    row.figures = total_;
    for (const auto& [model, figures] : models_) row.by_model.push_back({model, figures});
    for (const auto& [project, sums] : projects_) {
      ProjectFigures figures{project, sums.first, {}};
      for (const auto& [model, by_model] : sums.second)
        figures.by_model.push_back({model, by_model});
      row.by_project.push_back(std::move(figures));
    }
    return row;
  }

 private:
  // Whether `model` comes to this row with `project` for the first time;
  // only then can any of its lists lack the model. Names keeps both texts,
  // so their places tell them apart.
  bool first_time(const std::string& model, const std::string& project) {
    const std::pair<const std::string*, const std::string*> pair{&model, &project};
    if (std::find(seen_models_.begin(), seen_models_.end(), pair) != seen_models_.end()) {
      return false;
    }
    seen_models_.push_back(pair);
    return true;
  }

  template <typename Add>
  void each_of(const ReportInput& input, const std::string& model, const std::string& project,
               Add add) {
    filled_ = true;
    add(total_);
    const bool grouped = input.by_project || input.by_machine;
    if (input.by_model && !grouped) add(models_[model]);
    if (grouped) {
      auto& [figures, by_model] = projects_[project];
      add(figures);
      if (input.by_model) add(by_model[model]);
    }
  }

  bool filled_ = false;
  std::vector<std::pair<const std::string*, const std::string*>> seen_models_;
  UsageFigures total_;
  FiguresByName models_;
  std::map<std::string, std::pair<UsageFigures, FiguresByName>, std::less<>> projects_;
};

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
    // Both texts can be dereferenced here because a day is set only when its option was given.
    // Equal days pass.
    throw std::invalid_argument("--since " + *since + " lies after --until " + *until);
  }
  return range;
}

void UsageFigures::add(const UsageFigures& other) {
  responses += other.responses;
  tokens = tokens + other.tokens;
  cost_units += other.cost_units;
  weighted_fifths += other.weighted_fifths;
  for (const std::string& model : other.models) add_model(models, model);
}

Report calendar_report(const ReportInput& input, CalendarPeriod period, const DayRange& range,
                       const LocalZone& zone) {
  const PriceTable built_in;
  const PriceTable& prices = input.prices != nullptr ? *input.prices : built_in;
  Report report;
  std::map<local_days, RowSums> periods;
  OffsetMemo memo(zone);
  Names names(input.home, prices);
  const auto before_lines = [&input](UtcTime when) {
    return input.lines_from && when < *input.lines_from;
  };
  for (const SpanSum& sum : input.sums) {
    const local_days day = memo.day_of(sum.span.from);
    if (!range.holds(day)) continue;
    const ModelInfo& model = names.model_of(sum.model);
    const TokenPrices line_prices =
        PriceTable::line_prices(model.rates, sum.fast_speed, sum.us_inference);
    const UsageFigures figures{sum.responses,
                               sum.tokens,
                               sum.logged_cost_units + cost_units(sum.priced, line_prices),
                               sum.weighted_fifths,
                               {}};
    if (!model.rates.known) report.unpriced_responses += sum.responses - sum.logged_responses;
    periods[period_start(day, period)].add_sum(
        input, model.label,
        input.by_machine ? names.project(sum.machine) : names.project(sum.project), figures);
  }
  for (const BilledResponse& response : billed_responses(input.lines)) {
    if (before_lines(response.timestamp.utc)) continue;
    const local_days day = memo.day_of(response.timestamp.utc);
    if (!range.holds(day)) continue;
    const ModelInfo& model = names.model_info(*response.figures, *response.details);
    bool known = true;
    const std::int64_t cost =
        PriceTable::cost_units(*response.figures, *response.details, model.rates, known);
    if (!known) ++report.unpriced_responses;
    periods[period_start(day, period)].add_response(
        input, model.label, group_of(input, names, response), response.figures->tokens, cost);
  }
  for (const ResponseLine& line : input.lines) {
    if (is_placeholder(*line.entry, details_of(line))) continue;
    if (before_lines(line.entry->timestamp.utc)) continue;
    const local_days day = memo.day_of(line.entry->timestamp.utc);
    if (!range.holds(day)) continue;
    periods[period_start(day, period)].add_line(
        input, names.model(line), group_of(input, names, line), weighted_fifths(*line.entry));
  }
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

Report window_report(const ReportInput& input, const std::vector<Session>& sessions,
                     const DayRange& range, const LocalZone& zone, const PlanChoice& plan,
                     const Session* running) {
  const PriceTable built_in;
  const PriceTable& prices = input.prices != nullptr ? *input.prices : built_in;
  Report report;
  report.period = ReportPeriod::WINDOWS;
  report.range = range;
  report.plan = plan;
  report.allowance = plan_allowance(plan);

  // The organizer gives the windows by start, none overlapping another, and
  // files each entry in the one that holds its time.
  const auto window_of = [&sessions](UtcTime time) -> const Session* {
    const auto after = std::upper_bound(
        sessions.begin(), sessions.end(), time,
        [](UtcTime t, const Session& session) { return t < session.start_time.utc; });
    if (after == sessions.begin()) return nullptr;
    const Session& session = *std::prev(after);
    return time < session.end_time.utc ? &session : nullptr;
  };
  std::vector<RowSums> sums(sessions.size());
  std::vector<std::int64_t> unpriced(sessions.size(), 0);
  Names names(input.home, prices);
  for (const BilledResponse& response : billed_responses(input.lines)) {
    const Session* session = window_of(response.timestamp.utc);
    if (session == nullptr) continue;
    const auto index = static_cast<std::size_t>(session - sessions.data());
    const ModelInfo& model = names.model_info(*response.figures, *response.details);
    bool known = true;
    const std::int64_t cost =
        PriceTable::cost_units(*response.figures, *response.details, model.rates, known);
    if (!known) ++unpriced[index];
    sums[index].add_response(input, model.label, group_of(input, names, response),
                             response.figures->tokens, cost);
  }
  for (const ResponseLine& line : input.lines) {
    if (is_placeholder(*line.entry, details_of(line))) continue;
    const Session* session = window_of(line.entry->timestamp.utc);
    if (session == nullptr) continue;
    sums[static_cast<std::size_t>(session - sessions.data())].add_line(
        input, names.model(line), group_of(input, names, line), weighted_fifths(*line.entry));
  }

  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const Session& session = sessions[i];
    const std::chrono::seconds offset = zone.offset_at(session.start_time.utc);
    const LocalTime local_start = LocalTime{session.start_time.utc.time_since_epoch() + offset};
    if (!range.holds(std::chrono::floor<std::chrono::days>(local_start))) continue;
    // A window that only the assistant's error placeholders opened shows
    // nothing worth a row.
    if (sums[i].empty()) continue;
    std::string label = window_label(local_start);
    // Two windows may open at the same local hour the night the clocks go
    // back: the offset tells them apart.
    if (repeated_reading(zone, session.start_time.utc, offset)) {
      label += " " + format_offset(std::chrono::duration_cast<std::chrono::minutes>(offset));
    }
    ReportRow row = sums[i].row(std::move(label));
    row.start =
        Instant{session.start_time.utc, std::chrono::duration_cast<std::chrono::minutes>(offset)};
    const double weighted = row.figures.weighted_tokens();
    row.share_percent = usage_percent(weighted, static_cast<double>(report.allowance));
    row.over_allowance = weighted > static_cast<double>(report.allowance);
    row.running = &session == running;
    report.unpriced_responses += unpriced[i];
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
      // An entry stamped exactly at the cut still counts. The total keeps the session's original
      // start even when that lies before the cut.
      if (entry.timestamp.utc < cut) continue;
      weighted += entry.weighted_tokens();
      any = true;
    }
    // The flag, rather than a positive sum, decides: a session whose remaining entries weigh zero
    // is kept, one with no entries left is dropped.
    if (any) totals.push_back({session.start_time.utc, weighted});
  }
  return totals;
}

}  // namespace quarsmith
