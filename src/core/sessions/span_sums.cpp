#include "core/sessions/span_sums.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <tuple>

namespace quarsmith {

namespace {

using std::chrono::local_days;

// What a sum is kept under, views of the lines' texts.
using SumKey =
    std::tuple<std::size_t, std::string_view, std::string_view, std::string_view, bool, bool>;

bool states_cwd(const ResponseDetails& details) {
  return details.cwd && !details.cwd->empty();
}

local_days day_of(const LocalZone& zone, UtcTime when) {
  return std::chrono::floor<std::chrono::days>(
      std::chrono::local_time<Microseconds>(when.time_since_epoch() + zone.offset_at(when)));
}

UtcTime utc_midnight(local_days day) {
  return UtcTime(std::chrono::sys_days(day.time_since_epoch()));
}

// The first instant of local day `day`; the zone's days follow each other.
UtcTime start_of(const LocalZone& zone, local_days day) {
  const UtcTime midnight = utc_midnight(day);
  UtcTime guess = midnight - zone.offset_at(midnight);
  guess = midnight - zone.offset_at(guess);
  if (day_of(zone, guess) >= day && day_of(zone, guess - Microseconds(1)) < day) return guess;
  // An offset that changes near midnight: searched for.
  UtcTime low = midnight - std::chrono::hours(27), high = midnight + std::chrono::hours(27);
  while (high - low > Microseconds(1)) {
    const UtcTime middle = low + (high - low) / 2;
    (day_of(zone, middle) >= day ? high : low) = middle;
  }
  return high;
}

// The first instant after `from` whose offset is no longer `offset`, before `to`.
UtcTime offset_change(const LocalZone& zone, UtcTime from, UtcTime to,
                      std::chrono::seconds offset) {
  UtcTime low = from, high = to;
  while (high - low > Microseconds(1)) {
    const UtcTime middle = low + (high - low) / 2;
    (zone.offset_at(middle) == offset ? low : high) = middle;
  }
  return high;
}

}  // namespace

void PrintTo(const SpanSum& sum, std::ostream* out) {
  *out << sum.span.from.time_since_epoch().count() << "-" << sum.span.to.time_since_epoch().count()
       << " " << sum.machine << " " << sum.model << " " << sum.project << " " << sum.fast_speed
       << sum.us_inference << " responses " << sum.responses << "/" << sum.logged_responses
       << " cost " << sum.logged_cost_units << " tokens " << sum.tokens.input_tokens << ","
       << sum.tokens.output_tokens << "," << sum.tokens.cache_read_tokens << ","
       << sum.tokens.cache_write_tokens << " fifths " << sum.weighted_fifths;
}

std::int64_t weighted_fifths(const UsageEntry& entry) {
  return std::llround(entry.model.weight() * 5.0) * entry.tokens.total_active_tokens();
}

std::vector<SpanSum> span_sums(std::span<const ResponseLine> lines,
                               std::span<const TimeSpan> spans) {
  std::map<SumKey, SpanSum> sums;
  const auto sum_of = [&sums, &spans](const SumKey& key) -> SpanSum& {
    auto at = sums.find(key);
    if (at == sums.end()) {
      SpanSum fresh;
      fresh.span = spans[std::get<0>(key)];
      fresh.machine = std::get<1>(key);
      fresh.model = std::get<2>(key);
      fresh.project = std::get<3>(key);
      fresh.fast_speed = std::get<4>(key);
      fresh.us_inference = std::get<5>(key);
      at = sums.emplace(key, std::move(fresh)).first;
    }
    return at->second;
  };
  // The span holding `when`, if any.
  const auto span_of = [&spans](UtcTime when) -> std::optional<std::size_t> {
    const auto after =
        std::upper_bound(spans.begin(), spans.end(), when,
                         [](UtcTime t, const TimeSpan& span) { return t < span.from; });
    if (after == spans.begin() || !(when < std::prev(after)->to)) return std::nullopt;
    return static_cast<std::size_t>(std::prev(after) - spans.begin());
  };
  for (const BilledResponse& response : billed_responses(lines)) {
    const std::optional<std::size_t> span = span_of(response.timestamp.utc);
    if (!span) continue;
    const UsageEntry& entry = *response.figures;
    const ResponseDetails& details = *response.details;
    SpanSum& sum = sum_of({*span, response.machine, logged_model(entry, details), response.project,
                           details.fast_speed, details.us_inference});
    ++sum.responses;
    sum.tokens = sum.tokens + entry.tokens;
    if (entry.cost_usd) {
      ++sum.logged_responses;
      sum.logged_cost_units += logged_cost_units(*entry.cost_usd);
    } else {
      sum.priced += priced_tokens(entry, details);
    }
  }
  for (const ResponseLine& line : lines) {
    const UsageEntry& entry = *line.entry;
    const ResponseDetails& details = details_of(line);
    if (is_placeholder(entry, details)) continue;
    const std::optional<std::size_t> span = span_of(entry.timestamp.utc);
    if (!span) continue;
    const std::string_view project =
        states_cwd(details) ? std::string_view(*details.cwd) : line.log_folder;
    sum_of({*span, line.machine, logged_model(entry, details), project, false, false})
        .weighted_fifths += weighted_fifths(entry);
  }
  std::vector<SpanSum> result;
  result.reserve(sums.size());
  for (auto& [key, sum] : sums) result.push_back(std::move(sum));
  return result;
}

std::optional<std::vector<TimeSpan>> local_day_spans(const LocalZone& zone, UtcTime from,
                                                     UtcTime to) {
  std::vector<TimeSpan> spans;
  const local_days last = day_of(zone, to);
  local_days day = day_of(zone, from);
  if (!(day < last)) return spans;
  UtcTime start = start_of(zone, day);
  for (; day < last; day += std::chrono::days(1)) {
    const UtcTime end = start_of(zone, day + std::chrono::days(1));
    if (!(start < end)) return std::nullopt;
    const UtcTime final_instant = end - Microseconds(1);
    const std::chrono::seconds offset = zone.offset_at(start);
    UtcTime change = end;
    if (zone.offset_at(final_instant) != offset) {
      change = offset_change(zone, start, final_instant, offset);
      if (zone.offset_at(change) != zone.offset_at(final_instant) ||
          day_of(zone, change - Microseconds(1)) != day || day_of(zone, change) != day) {
        return std::nullopt;
      }
    }
    // Within a span of one offset the local time only runs forward: its
    // ends on this day keep all of it on this day.
    if (day_of(zone, start) != day || day_of(zone, final_instant) != day) return std::nullopt;
    spans.push_back({start, change});
    if (change != end) spans.push_back({change, end});
    start = end;
  }
  return spans;
}

}  // namespace quarsmith
