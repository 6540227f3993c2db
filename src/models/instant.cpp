/*
 * Turns instants into text. write_instant does the work: it shifts the time to its own offset,
 * splits it into date and time of day and writes two digits at a time into the caller's buffer,
 * handing years or offsets too wide for that to write_unusual. The two string functions differ
 * only in the separator they pass.
 */
#include "models/instant.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace quarsmith {

namespace {

// `value` (below 100) in exactly two decimal digits.
char* put_two_digits(char* out, std::int64_t value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

// `value` in exactly `width` (an even number) decimal digits, leading zeros included.
char* put_digits(char* out, std::int64_t value, int width) {
  // Fills from the right, a pair at a time: 2025 in width 4 puts 25 at position 2, then 20 at
  // position 0.
  for (int i = width - 2; i >= 0; i -= 2) {
    put_two_digits(out + i, value % 100);
    value /= 100;
  }
  return out + width;
}

// Years beyond four digits and offsets of 100 hours or more never come from
// the logs; they still get an exact text, through the slower formatter.
char* write_unusual(char* out, const Instant& instant, char separator) {
  using namespace std::chrono;
  const LocalTime local = instant.local();
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<Microseconds> tod{local - day};
  out = fmt::format_to_n(out, INSTANT_MAX - 12, "{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}",
                         static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                         static_cast<unsigned>(ymd.day()), separator, tod.hours().count(),
                         tod.minutes().count(), tod.seconds().count())
            .out;
  if (tod.subseconds().count() != 0) out = fmt::format_to(out, ".{:06}", tod.subseconds().count());
  const std::string offset = format_offset(instant.offset);
  return std::copy_n(offset.data(), std::min<std::size_t>(offset.size(), 12), out);
}

}  // namespace

char* write_instant(char* out, const Instant& instant, char separator) {
  using namespace std::chrono;
  const LocalTime local = instant.local();
  // Rounds towards the earlier day, so the time of day stays non-negative before 1970 too: one
  // microsecond before the epoch is 1969-12-31 plus 86,399,999,999 microseconds.
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  const std::int64_t offset = std::llabs(instant.offset.count());
  // The digit writers below take two digits for the offset's hours and four for the year. 99:59
  // (5,999 minutes) still fits; at 6,000 the hours would be 100 and the first character would no
  // longer be a digit.
  if (year < 0 || year > 9999 || offset >= std::int64_t{100} * 60) {
    return write_unusual(out, instant, separator);
  }
  const std::int64_t micros = (local - day).count();
  const std::int64_t seconds = micros / 1'000'000;
  const std::int64_t fraction = micros % 1'000'000;

  out = put_digits(out, year, 4);
  *out++ = '-';
  out = put_two_digits(out, static_cast<unsigned>(date.month()));
  *out++ = '-';
  out = put_two_digits(out, static_cast<unsigned>(date.day()));
  *out++ = separator;
  out = put_two_digits(out, seconds / 3600);
  *out++ = ':';
  out = put_two_digits(out, seconds / 60 % 60);
  *out++ = ':';
  out = put_two_digits(out, seconds % 60);
  if (fraction != 0) {
    *out++ = '.';
    // Padded to six places, so 50 microseconds read .000050 and not .50.
    out = put_digits(out, fraction, 6);
  }
  *out++ = instant.offset.count() < 0 ? '-' : '+';
  out = put_two_digits(out, offset / 60);
  *out++ = ':';
  out = put_two_digits(out, offset % 60);
  return out;
}

std::string format_offset(std::chrono::minutes offset) {
  const auto total = offset.count();
  // The sign is taken from the total, not from the hours: -30 minutes has 0 whole hours, yet must
  // read -00:30.
  const auto magnitude = std::llabs(total);
  return fmt::format("{}{:02}:{:02}", total < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

std::string format_instant(const Instant& instant) {
  char buffer[INSTANT_MAX];
  // The text has no terminating zero; the returned end pointer gives its length.
  return std::string(buffer, write_instant(buffer, instant, ' '));
}

std::string format_instant_iso(const Instant& instant) {
  char buffer[INSTANT_MAX];
  return std::string(buffer, write_instant(buffer, instant, 'T'));
}

}  // namespace quarsmith
