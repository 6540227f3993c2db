#include "core/sessions/slot_sums.h"

#include <cmath>
#include <map>
#include <string_view>
#include <tuple>

namespace quarsmith {

namespace {

// What a sum is kept under, views of the lines' texts.
using SumKey =
    std::tuple<UtcTime, std::string_view, std::string_view, std::string_view, bool, bool>;

bool states_cwd(const ResponseDetails& details) {
  return details.cwd && !details.cwd->empty();
}

}  // namespace

UtcTime slot_of(UtcTime when) {
  constexpr Microseconds kSlot = SUM_SLOT;
  Microseconds rest = when.time_since_epoch() % kSlot;
  if (rest < Microseconds(0)) rest += kSlot;
  return when - rest;
}

std::int64_t weighted_fifths(const UsageEntry& entry) {
  return std::llround(entry.model.weight() * 5.0) * entry.tokens.total_active_tokens();
}

std::vector<SlotSum> slot_sums(std::span<const ResponseLine> lines, UtcTime from, UtcTime to) {
  std::map<SumKey, SlotSum> sums;
  const auto sum_of = [&sums](const SumKey& key) -> SlotSum& {
    auto at = sums.find(key);
    if (at == sums.end()) {
      SlotSum fresh;
      fresh.slot = std::get<0>(key);
      fresh.machine = std::get<1>(key);
      fresh.model = std::get<2>(key);
      fresh.project = std::get<3>(key);
      fresh.fast_speed = std::get<4>(key);
      fresh.us_inference = std::get<5>(key);
      at = sums.emplace(key, std::move(fresh)).first;
    }
    return at->second;
  };
  for (const BilledResponse& response : billed_responses(lines)) {
    const UtcTime when = response.timestamp.utc;
    if (when < from || !(when < to)) continue;
    const UsageEntry& entry = *response.figures;
    const ResponseDetails& details = *response.details;
    SlotSum& sum = sum_of({slot_of(when), response.machine, logged_model(entry, details),
                           response.project, details.fast_speed, details.us_inference});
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
    const UtcTime when = entry.timestamp.utc;
    if (when < from || !(when < to) || is_placeholder(entry, details)) continue;
    const std::string_view project =
        states_cwd(details) ? std::string_view(*details.cwd) : line.log_folder;
    sum_of({slot_of(when), line.machine, logged_model(entry, details), project, false, false})
        .weighted_fifths += weighted_fifths(entry);
  }
  std::vector<SlotSum> result;
  result.reserve(sums.size());
  for (auto& [key, sum] : sums) result.push_back(std::move(sum));
  return result;
}

bool sums_fit_zone(std::span<const SlotSum> sums, const LocalZone& zone) {
  // An hour whose first and last instants have one offset has it
  // throughout: a zone changes its offset at most a few times a year.
  using Hour = std::chrono::sys_time<std::chrono::hours>;
  Hour hour = Hour::min();
  bool steady = false;
  std::chrono::seconds hour_offset{0};
  for (const SlotSum& sum : sums) {
    const Hour this_hour = std::chrono::floor<std::chrono::hours>(sum.slot);
    if (this_hour != hour) {
      hour = this_hour;
      hour_offset = zone.offset_at(UtcTime(hour));
      steady =
          zone.offset_at(UtcTime(hour + std::chrono::hours(1)) - Microseconds(1)) == hour_offset;
    }
    std::chrono::seconds offset = hour_offset;
    if (!steady) {
      offset = zone.offset_at(sum.slot);
      if (zone.offset_at(sum.slot + SUM_SLOT - Microseconds(1)) != offset) return false;
    }
    if (offset % SUM_SLOT != std::chrono::seconds(0)) return false;
  }
  return true;
}

}  // namespace quarsmith
