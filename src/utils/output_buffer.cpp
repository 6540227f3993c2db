#include "utils/output_buffer.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "utils/numbers.h"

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
  for (int i = width - 2; i >= 0; i -= 2) {
    put_two_digits(out + i, value % 100);
    value /= 100;
  }
  return out + width;
}

char* put_zeros(char* out, int count) {
  std::fill_n(out, count, '0');
  return out + count;
}

}  // namespace

OutputBuffer::OutputBuffer(std::ostream& out, std::size_t capacity)
    : out_(out),
      capacity_(std::max(capacity, kMinCapacity)),
      block_(std::make_unique_for_overwrite<char[]>(capacity_)),
      end_(block_.get()),
      limit_(block_.get() + capacity_) {}

void OutputBuffer::flush() {
  out_.write(block_.get(), end_ - block_.get());
  end_ = block_.get();
}

void OutputBuffer::append_large(std::string_view text) {
  flush();
  // A text of a whole block or more goes to the stream as it is.
  if (text.size() >= capacity_) {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    return;
  }
  std::memcpy(end_, text.data(), text.size());
  end_ += text.size();
}

void OutputBuffer::append_integer(std::int64_t value) {
  char* out = room(24);
  end_ = std::to_chars(out, out + 24, value).ptr;
}

// Shortest round-trip digits from to_chars, laid out as format_shortest does:
// plain for exponents -4 to 15, otherwise d.ddde±xx.
void OutputBuffer::append_shortest(double value) {
  if (!std::isfinite(value)) {
    append(format_shortest(value));
    return;
  }
  // Below 2^53 neighbouring doubles lie at most 1 apart, so no decimal with
  // fewer digits than a whole number's own reads back as it: its shortest
  // digits are its plain digits. This spares the general conversion for most
  // token weights.
  constexpr double kExactWholes = 9007199254740992.0;
  if (std::abs(value) < kExactWholes && value == std::trunc(value)) {
    char* out = room(kMinCapacity);
    if (std::signbit(value)) *out++ = '-';
    out = std::to_chars(out, out + 20, static_cast<std::int64_t>(std::abs(value))).ptr;
    *out++ = '.';
    *out++ = '0';
    end_ = out;
    return;
  }
  char sci[32];
  const char* const sci_end =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[24];
  int count = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  const bool negative_exponent = p[1] == '-';
  int exponent = 0;
  for (const char* e = p + 2; e != sci_end; ++e) exponent = exponent * 10 + (*e - '0');
  if (negative_exponent) exponent = -exponent;

  char* out = room(kMinCapacity);
  if (negative) *out++ = '-';
  if (exponent < -4 || exponent >= 16) {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      out = std::copy(digits + 1, digits + count, out);
    }
    *out++ = 'e';
    *out++ = negative_exponent ? '-' : '+';
    const int magnitude = std::abs(exponent);
    if (magnitude >= 100) *out++ = static_cast<char>('0' + magnitude / 100);
    out = put_two_digits(out, magnitude % 100);
  } else if (const int point = exponent + 1; point <= 0) {
    *out++ = '0';
    *out++ = '.';
    out = put_zeros(out, -point);
    out = std::copy(digits, digits + count, out);
  } else if (point >= count) {
    out = std::copy(digits, digits + count, out);
    out = put_zeros(out, point - count);
    *out++ = '.';
    *out++ = '0';
  } else {
    out = std::copy(digits, digits + point, out);
    *out++ = '.';
    out = std::copy(digits + point, digits + count, out);
  }
  end_ = out;
}

void OutputBuffer::append_instant_iso(const Instant& instant) {
  using namespace std::chrono;
  const LocalTime local = instant.local();
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  const std::int64_t offset = std::llabs(instant.offset.count());
  // Years outside four digits and offsets of 100 hours and more have a text of
  // another width; they never occur in logs, but keep their exact form.
  if (year < 0 || year > 9999 || offset >= 100 * 60) {
    append(format_instant_iso(instant));
    return;
  }
  const std::int64_t micros = (local - day).count();
  const std::int64_t seconds = micros / 1'000'000;
  const std::int64_t fraction = micros % 1'000'000;

  char* out = room(kMinCapacity);
  out = put_digits(out, year, 4);
  *out++ = '-';
  out = put_two_digits(out, static_cast<unsigned>(date.month()));
  *out++ = '-';
  out = put_two_digits(out, static_cast<unsigned>(date.day()));
  *out++ = 'T';
  out = put_two_digits(out, seconds / 3600);
  *out++ = ':';
  out = put_two_digits(out, seconds / 60 % 60);
  *out++ = ':';
  out = put_two_digits(out, seconds % 60);
  if (fraction != 0) {
    *out++ = '.';
    out = put_digits(out, fraction, 6);
  }
  *out++ = instant.offset.count() < 0 ? '-' : '+';
  out = put_two_digits(out, offset / 60);
  *out++ = ':';
  out = put_two_digits(out, offset % 60);
  end_ = out;
}

}  // namespace quarsmith
