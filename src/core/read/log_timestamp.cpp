/*
 * Turns the timestamp text of a log line into an instant, or into nothing when the text does not
 * fit. parse_log_timestamp picks the form by the letters in the text and hands it to the ISO
 * reader or the epoch reader. The small ISO readers share a position that they move past what they
 * accept, so read_iso can chain them and at the end demand that nothing is left over. Epoch
 * seconds stay decimal digits until they are rounded, without floating point, so no precision is
 * lost on the way. Both paths end in in_range, which applies the bounds.
 */
#include "core/read/log_timestamp.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace quarsmith {

namespace {

using namespace std::chrono;

// Instants the program can show: 0001-01-01T00:00:00 to 9999-12-31T23:59:59.999999 UTC.
constexpr UtcTime kEarliest = sys_days{year{1} / January / 1};
constexpr UtcTime kLatest = sys_days{year{10000} / January / 1} - Microseconds{1};

// Compares with ASCII directly, so the locale has no say and a char with a negative value, such as
// a UTF-8 byte, is simply no digit.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_blank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads exactly `count` digits at `pos`, advancing it.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  // Tested for the whole run at once, so the loop can index freely. On failure `pos` stays where
  // it was, though `value` may hold part of a number.
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (!is_digit(c)) return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool read_char(std::string_view text, std::size_t& pos, char expected) {
  if (pos >= text.size() || text[pos] != expected) return false;
  ++pos;
  return true;
}

// Seconds with an optional fraction of any length; the first six fraction
// digits give the microseconds.
bool read_seconds(std::string_view text, std::size_t& pos, int& seconds, int& micros) {
  if (!read_digits(text, pos, 2, seconds)) return false;
  // Without a fraction `micros` is left alone, and with one the loop builds on it, so the caller
  // must pass it in as zero.
  if (pos >= text.size() || text[pos] != '.') return true;
  ++pos;
  const std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) {
    // Later digits are stepped over, which truncates instead of rounding and keeps `micros` below
    // 1,000,000 however long the fraction is.
    if (pos - start < 6) micros = micros * 10 + (text[pos] - '0');
    ++pos;
  }
  // A point with no digit after it, as in "12.", is refused.
  if (pos == start) return false;
  // Scales a short fraction: ".25" gives 25 after two digits, and four more factors of ten make it
  // 250000.
  for (std::size_t i = pos - start; i < 6; ++i) micros *= 10;
  return true;
}

bool read_offset(std::string_view text, std::size_t& pos, minutes& offset) {
  // Neither `pos` nor `offset` changes here; read_iso tells from the unmoved position that no
  // offset was written.
  if (pos == text.size()) return true;
  const char sign = text[pos++];
  if (sign != '+' && sign != '-') return false;
  int hours_part = 0, minutes_part = 0;
  if (!read_digits(text, pos, 2, hours_part) || !read_char(text, pos, ':') ||
      !read_digits(text, pos, 2, minutes_part) || hours_part > 23 || minutes_part > 59) {
    return false;
  }
  // The sign covers hours and minutes together: "-05:30" gives -(5 * 60 + 30) = -330.
  offset = minutes{(sign == '-' ? -1 : 1) * (hours_part * 60 + minutes_part)};
  return true;
}

std::optional<Instant> in_range(UtcTime time, minutes offset) {
  if (time < kEarliest || time > kLatest) return std::nullopt;
  return Instant{time, offset};
}

// Digits of a decimal number without sign, leading zeros removed, and the
// position of the decimal point relative to the first digit: the value is
// 0.DIGITS times ten to the power `point`.
struct Decimal {
  // Empty for zero, which round_to_micros turns into 0.
  std::string digits;
  std::int64_t point = 0;
};

std::optional<Decimal> read_decimal(std::string_view text) {
  Decimal number;
  std::size_t pos = 0;
  std::int64_t integer_digits = 0;
  bool any_digit = false;
  for (; pos < text.size() && is_digit(text[pos]); ++pos, ++integer_digits, any_digit = true) {
    number.digits += text[pos];
  }
  if (pos < text.size() && text[pos] == '.') {
    for (++pos; pos < text.size() && is_digit(text[pos]); ++pos, any_digit = true) {
      number.digits += text[pos];
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (!any_digit) return std::nullopt;
  std::int64_t exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    const std::size_t start = pos;
    for (; pos < text.size() && is_digit(text[pos]); ++pos) {
      // Beyond this any nonzero value is out of range anyway.
      if (exponent < 1'000'000) exponent = exponent * 10 + (text[pos] - '0');
    }
    if (pos == start) return std::nullopt;
    if (negative) exponent = -exponent;
  }
  if (pos != text.size()) return std::nullopt;
  const std::size_t first = number.digits.find_first_not_of('0');
  if (first == std::string::npos) return Decimal{};
  number.digits.erase(0, first);
  // Each leading zero removed moves the point one place left. For "0.05" the digits are "005" with
  // one integer digit; two zeros go, so the point is 1 - 2 = -1, and 0.5 * 10^-1 is 0.05 again.
  number.point = integer_digits - static_cast<std::int64_t>(first) + exponent;
  return number;
}

// |value| in whole microseconds, rounded to nearest with ties to even;
// nothing when it cannot be a time of the years 1 to 9999.
std::optional<std::int64_t> round_to_micros(const Decimal& number) {
  // Counts the digits before the decimal point once the value is scaled to microseconds.
  const std::int64_t whole_digits = number.point + 6;
  // With no leading zeros, 19 digits or more mean at least 10^18 microseconds, about 31,700 years
  // and so past kLatest. Up to 18 digits fit in 64 bits, so the loop cannot overflow.
  if (whole_digits > 18) return std::nullopt;
  const auto count = static_cast<std::int64_t>(number.digits.size());
  std::int64_t micros = 0;
  for (std::int64_t i = 0; i < whole_digits; ++i) {
    // Places past the last stored digit count as zeros: "15" with point 4 is 1500 seconds and
    // fills up to 1500000000.
    micros = micros * 10 + (i < count ? number.digits[i] - '0' : 0);
  }
  // Below zero the value is under a tenth of a microsecond and rounds to 0; at `count` or above no
  // digit was cut off.
  if (whole_digits < 0 || whole_digits >= count) return micros;
  const int next = number.digits[whole_digits] - '0';
  const bool rest_nonzero =
      number.digits.find_first_not_of('0', whole_digits + 1) != std::string::npos;
  // "1.0000005" leaves 1000000 with a tie and stays, being even; "1.0000015" leaves 1000001 and
  // goes up to 1000002.
  if (next > 5 || (next == 5 && (rest_nonzero || micros % 2 == 1))) ++micros;
  return micros;
}

// ISO date and time; `offset_written` tells whether the text gave an offset.
std::optional<Instant> read_iso(std::string_view text, bool& offset_written) {
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, micros = 0;
  if (!read_digits(text, pos, 4, y) || !read_char(text, pos, '-') ||
      !read_digits(text, pos, 2, mo) || !read_char(text, pos, '-') ||
      !read_digits(text, pos, 2, d)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!read_digits(text, pos, 2, h) || !read_char(text, pos, ':') ||
      !read_digits(text, pos, 2, mi)) {
    return std::nullopt;
  }
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!read_seconds(text, pos, s, micros)) return std::nullopt;
  }
  minutes offset{0};
  const std::size_t offset_at = pos;
  if (!read_offset(text, pos, offset) || pos != text.size()) return std::nullopt;
  offset_written = pos != offset_at;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  // The calendar accepts a year 0, so the year needs its own test. All this must pass before the
  // date is converted, as sys_days gives no defined result for a day such as February 30. A leap
  // second written as 60 is refused.
  if (y < 1 || !date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const UtcTime local = sys_days{date} + hours{h} + minutes{mi} + seconds{s} + Microseconds{micros};
  // Subtracting the offset gives UTC: 10:00 at -05:30 is 15:30. The bounds apply to that result,
  // so "0001-01-01T00:00+01:00" is refused although its local date is in range.
  return in_range(local - offset, offset);
}

}  // namespace

std::optional<Instant> parse_iso_instant(std::string_view text) {
  bool offset_written = false;
  return read_iso(text, offset_written);
}

std::optional<Instant> parse_epoch_seconds(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  // The sign is taken off here because read_decimal knows none; a blank between sign and digits is
  // therefore refused.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::optional<Decimal> number = read_decimal(text);
  if (!number) return std::nullopt;
  const std::optional<std::int64_t> micros = round_to_micros(*number);
  if (!micros) return std::nullopt;
  // Rounding worked on the magnitude, so a negative time rounds as its positive twin does.
  return in_range(UtcTime{Microseconds{negative ? -*micros : *micros}}, minutes{0});
}

std::optional<Instant> parse_log_timestamp(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.back() == 'Z') {
    // Every "Z" becomes "+00:00". Nearly every log line has a stamp with one
    // "Z", at the end: that reads as the text before it, which must then have
    // no offset of its own, at +00:00.
    const std::string_view before = text.substr(0, text.size() - 1);
    if (before.find('Z') == std::string_view::npos) {
      bool offset_written = false;
      std::optional<Instant> instant = read_iso(before, offset_written);
      // A text such as "2024-05-01T10:00+02:00Z" would carry two offsets once its "Z" is replaced.
      if (offset_written) return std::nullopt;
      return instant;
    }
    constexpr std::string_view kUtc = "+00:00";
    const auto zs = static_cast<std::size_t>(std::count(text.begin(), text.end(), 'Z'));
    // Each "Z" grows from one byte to six, so the final size is known before copying and the heap
    // is needed just for results over 64 bytes.
    const std::size_t size = text.size() + zs * (kUtc.size() - 1);
    char small[64];
    std::string large;
    char* out = small;
    if (size > sizeof small) {
      large.resize(size);
      out = large.data();
    }
    std::size_t pos = 0;
    for (const char c : text) {
      if (c == 'Z') {
        kUtc.copy(out + pos, kUtc.size());
        pos += kUtc.size();
      } else {
        out[pos++] = c;
      }
    }
    return parse_iso_instant(std::string_view(out, size));
  }
  // The "Z" test comes first, so a number ending in "Z" is not read as seconds. "2024-05-01 10:00"
  // has neither letter, goes to the epoch reader and is refused at its first "-".
  if (text.find('T') != std::string_view::npos) return parse_iso_instant(text);
  return parse_epoch_seconds(text);
}

}  // namespace quarsmith
