#include "utils/numbers.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quarsmith {

namespace {

// Inserts "," every three digits into the integer part of a plain number text.
std::string group_integer_part(const std::string& text) {
  // The sign stays out of the digit count; counted as a digit, it would turn -123 into -,123.
  const std::size_t sign = (!text.empty() && text[0] == '-') ? 1 : 0;
  std::size_t end = text.find('.');
  if (end == std::string::npos) end = text.size();
  std::string out = text.substr(0, sign);
  const std::string digits = text.substr(sign, end - sign);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: in 1234567 at i = 1 (six left) and
    // i = 4 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  out += text.substr(end);
  return out;
}

// `value` (below 100) in exactly two decimal digits.
char* put_two_digits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

char* put_zeros(char* out, int count) {
  std::fill_n(out, count, '0');
  return out + count;
}

}  // namespace

char* write_shortest(char* out, double value) {
  if (std::isnan(value)) return std::copy_n("nan", 3, out);
  if (std::isinf(value))
    return value < 0 ? std::copy_n("-inf", 4, out) : std::copy_n("inf", 3, out);
  // Below 2^53 neighbouring doubles lie at most 1 apart, so no decimal with
  // fewer digits than a whole number's own reads back as it: its shortest
  // digits are its plain digits. This spares the general conversion for most
  // token weights.
  constexpr double kExactWholes = 9007199254740992.0;
  if (std::abs(value) < kExactWholes && value == std::trunc(value)) {
    // signbit also sees the sign of -0.0, which a comparison with zero and the cast to an integer
    // would both lose.
    if (std::signbit(value)) *out++ = '-';
    out = std::to_chars(out, out + 20, static_cast<std::int64_t>(std::abs(value))).ptr;
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  char sci[32];
  const char* const sci_end =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  // Splits the scientific text into digits and exponent: -2.5e-07 gives the digits 25, the
  // exponent -7 and the negative flag. At most 17 digits come out, so both arrays have room to
  // spare.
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
    // 0.00025 has the digits 25 and exponent -4, so point is -3 and three zeros follow "0.".
    out = put_zeros(out, -point);
    out = std::copy(digits, digits + count, out);
  } else if (point >= count) {
    // Whole numbers from 2^53 up to 1e16 end here: 9.1e15 has two digits and point 16, so 14 zeros
    // are added.
    out = std::copy(digits, digits + count, out);
    out = put_zeros(out, point - count);
    *out++ = '.';
    *out++ = '0';
  } else {
    out = std::copy(digits, digits + point, out);
    *out++ = '.';
    out = std::copy(digits + point, digits + count, out);
  }
  return out;
}

std::string format_shortest(double value) {
  char buffer[SHORTEST_MAX];
  return std::string(buffer, write_shortest(buffer, value));
}

std::string format_fixed(double value, int decimals) {
  return fmt::format("{:.{}f}", value, decimals);
}

std::string format_share(double percent, int decimals) {
  std::string text = format_fixed(percent, decimals);
  if (!(percent < 100.0) || !text.starts_with("100")) return text;
  // Rounded up to 100: the largest figure of this precision below it.
  return format_fixed(100.0 - std::pow(10.0, -decimals), decimals);
}

std::string format_grouped(std::int64_t value) {
  return group_integer_part(fmt::format("{}", value));
}

std::string format_grouped_fixed(double value, int decimals) {
  return group_integer_part(format_fixed(value, decimals));
}

std::string format_grouped_shortest(double value) {
  // Returned before the ".0" step below, which would make "nan.0" and "inf.0" of them.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Plain notation needs up to 309 integer digits for the largest doubles.
  std::array<char, 400> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  std::string text(buffer.data(), result.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return group_integer_part(text);
}

}  // namespace quarsmith
