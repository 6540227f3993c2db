#include "core/store/official_now.h"

#include <algorithm>

#include "core/store/official_readings.h"

namespace quarsmith {

namespace {

Microseconds age_at(UtcTime read_at, UtcTime now) {
  return std::max(now - read_at, Microseconds{0});
}

// The share of `window` moved on by our tokens since the reading; a log
// that lost lines since never takes the share below what was read.
OfficialShareNow carry(const OfficialWindow& window, UtcTime read_at, double allowance,
                       double tokens_at_reading, double tokens_now) {
  const double added = std::max(tokens_now - tokens_at_reading, 0.0);
  return OfficialShareNow{.read = window,
                          .read_at = read_at,
                          .percentage = window.used_percentage + added / allowance * 100.0,
                          .carried = true,
                          .allowance = allowance,
                          .tokens_at_reading = tokens_at_reading,
                          .tokens_now = tokens_now};
}

OfficialShareNow as_read(const OfficialWindow& window, UtcTime read_at,
                         std::optional<double> allowance, double tokens) {
  return OfficialShareNow{.read = window,
                          .read_at = read_at,
                          .percentage = window.used_percentage,
                          .carried = false,
                          .allowance = allowance,
                          .tokens_at_reading = tokens,
                          .tokens_now = tokens};
}

std::optional<OfficialShareNow> seven_day_now(const std::vector<OfficialReading>& readings,
                                              UtcTime now, const TokensSince& tokens_since) {
  const auto newest = std::find_if(readings.rbegin(), readings.rend(), [](const auto& reading) {
    return reading.figures.seven_day.has_value();
  });
  if (newest == readings.rend() || newest->figures.seven_day->resets_at <= now) return std::nullopt;
  const OfficialWindow& window = *newest->figures.seven_day;
  const std::optional<double> allowance =
      implied_week_limit(readings, window.resets_at, newest->read_at - OFFICIAL_SHORT_WINDOW);
  const Microseconds age = age_at(newest->read_at, now);
  const double at_reading = newest->week_tokens.value_or(0.0);
  if (!allowance || !newest->week_tokens || age < READING_TAKEN_AS_IS || age > READING_SHOWN_FOR) {
    return as_read(window, newest->read_at, allowance, at_reading);
  }
  // The week reaches back beyond what a long-running view keeps of its
  // entries, so what it adds is counted from the reading on.
  const double since = tokens_since(newest->read_at + Microseconds{1});
  return carry(window, newest->read_at, *allowance, at_reading, at_reading + since);
}

}  // namespace

std::optional<OfficialNow> official_now(const std::vector<OfficialReading>& readings, UtcTime now,
                                        const TokensSince& tokens_since) {
  const std::optional<OfficialReading> reading = current_reading(readings, now, READING_SHOWN_FOR);
  if (!reading) return std::nullopt;
  const OfficialWindow& window = *reading->figures.five_hour;
  const std::optional<double> allowance = implied_limit(readings, window.resets_at);
  if (!allowance) return std::nullopt;
  OfficialNow result;
  result.age = age_at(reading->read_at, now);
  if (result.age < READING_TAKEN_AS_IS) {
    result.five_hour = as_read(window, reading->read_at, allowance, reading->window_tokens);
  } else {
    result.five_hour = carry(window, reading->read_at, *allowance, reading->window_tokens,
                             tokens_since(window.resets_at - OFFICIAL_SHORT_WINDOW));
  }
  result.seven_day = seven_day_now(readings, now, tokens_since);
  return result;
}

}  // namespace quarsmith
