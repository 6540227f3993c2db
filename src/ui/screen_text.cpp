#include "ui/screen_text.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

namespace quarsmith {

namespace {

int code_points(std::string_view text) {
  int count = 0;
  for (const char c : text) {
    // UTF-8 continuation bytes look like 10xxxxxx and are skipped, so "é" with its two bytes
    // counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Seconds since local midnight.
long long local_seconds_of_day(UtcTime when, const LocalZone& zone) {
  // Floor rounds down even before the epoch, keeping the difference from midnight non-negative.
  const auto local = std::chrono::floor<std::chrono::seconds>(zone.to_local(when));
  const auto midnight = std::chrono::floor<std::chrono::days>(local);
  return (local - midnight).count();
}

}  // namespace

std::string align_right(std::string_view text, int width) {
  const int missing = width - code_points(text);
  std::string out(missing > 0 ? static_cast<std::size_t>(missing) : 0, ' ');
  out += text;
  return out;
}

std::string align_left(std::string_view text, int width) {
  const int missing = width - code_points(text);
  std::string out(text);
  if (missing > 0) out.append(static_cast<std::size_t>(missing), ' ');
  return out;
}

int bar_cells(double value) {
  // NaN fails both limit comparisons below and would reach the int cast, which is undefined for
  // it.
  if (std::isnan(value)) return 0;
  const double limit = MAX_BAR_CELLS;
  if (value >= limit) return MAX_BAR_CELLS;
  if (value <= -limit) return -MAX_BAR_CELLS;
  return static_cast<int>(value);  // truncates toward zero
}

namespace {

// "2:30" and " PM" of an hour and minute, for the twelve-hour clock.
std::string twelve_hour(long long hour, long long minute, std::string_view seconds) {
  const long long shown = hour % 12 == 0 ? 12 : hour % 12;
  return fmt::format("{}:{:02}{} {}", shown, minute, seconds, hour < 12 ? "AM" : "PM");
}

}  // namespace

std::string local_hh_mm_ss(UtcTime when, const LocalZone& zone, ClockStyle style) {
  const long long seconds = local_seconds_of_day(when, zone);
  if (style == ClockStyle::H12) {
    return twelve_hour(seconds / 3600, seconds / 60 % 60, fmt::format(":{:02}", seconds % 60));
  }
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::string local_hh_mm(UtcTime when, const LocalZone& zone, ClockStyle style) {
  const long long seconds = local_seconds_of_day(when, zone);
  if (style == ClockStyle::H12) return twelve_hour(seconds / 3600, seconds / 60 % 60, "");
  return fmt::format("{:02}:{:02}", seconds / 3600, seconds / 60 % 60);
}

std::string local_weekday_hh_mm(UtcTime when, const LocalZone& zone, ClockStyle style,
                                Language language) {
  // One look at the zone: the process's zone is read afresh on every call.
  const auto local = std::chrono::floor<std::chrono::minutes>(zone.to_local(when));
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const long long minutes = (local - day).count();
  const std::string_view name =
      texts_for(language).weekdays[std::chrono::weekday{day}.iso_encoding() - 1];
  if (style == ClockStyle::H12) {
    return fmt::format("{} {}", name, twelve_hour(minutes / 60, minutes % 60, ""));
  }
  return fmt::format("{} {:02}:{:02}", name, minutes / 60, minutes % 60);
}

}  // namespace quarsmith
