#include "models/instant.h"

#include <fmt/format.h>

#include <cstdlib>

namespace quarsmith {

namespace {

std::string format_with_separator(const Instant& instant, char separator) {
  using namespace std::chrono;
  const LocalTime local = instant.local();
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<Microseconds> tod{local - day};
  std::string text =
      fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), separator,
                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (tod.subseconds().count() != 0) {
    text += fmt::format(".{:06}", tod.subseconds().count());
  }
  text += format_offset(instant.offset);
  return text;
}

}  // namespace

std::string format_offset(std::chrono::minutes offset) {
  const auto total = offset.count();
  const auto magnitude = std::llabs(total);
  return fmt::format("{}{:02}:{:02}", total < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

std::string format_instant(const Instant& instant) {
  return format_with_separator(instant, ' ');
}

std::string format_instant_iso(const Instant& instant) {
  return format_with_separator(instant, 'T');
}

}  // namespace quarsmith
