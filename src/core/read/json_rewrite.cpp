#include "core/read/json_rewrite.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace quarsmith {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `pos`, or -1.
int escape_at(std::string_view text, std::size_t pos) {
  // The length test comes first, so a `pos` beyond the end gives -1; copy_string relies on this
  // when it looks 6 characters ahead.
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  int value = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool is_high_surrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view text) {
  std::size_t pos = 0;
  const auto digits = [&] {
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    return pos - start;
  };
  if (pos < text.size() && text[pos] == '-') ++pos;
  // A leading zero takes no more digits, so "01" stops at position 1 and fails the final length
  // test.
  if (pos < text.size() && text[pos] == '0') {
    ++pos;
  } else if (digits() == 0) {
    return false;
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (digits() == 0) return false;
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (digits() == 0) return false;
  }
  return pos == text.size();
}

// Control characters that some string of the line may decode to, from its
// escapes. Over-counting is harmless: it only narrows the marker choice.
std::uint32_t escaped_controls(std::string_view line) {
  std::uint32_t seen = 0;
  for (std::size_t pos = line.find('\\'); pos != std::string_view::npos;
       pos = line.find('\\', pos + 1)) {
    if (pos + 1 >= line.size()) break;
    switch (line[pos + 1]) {
      case 'b':
        seen |= 1u << 0x08;
        break;
      case 't':
        seen |= 1u << 0x09;
        break;
      case 'n':
        seen |= 1u << 0x0a;
        break;
      case 'f':
        seen |= 1u << 0x0c;
        break;
      case 'r':
        seen |= 1u << 0x0d;
        break;
      case 'u':
        // The bound of 0x20 also keeps the shift within the 32 bits of `seen`.
        if (const int unit = escape_at(line, pos); unit >= 0 && unit < 0x20) seen |= 1u << unit;
        break;
      default:
        break;
    }
  }
  return seen;
}

// Copies the string that opens at `pos`, mending unpaired surrogate escapes.
std::size_t copy_string(std::string_view line, std::size_t pos, std::string& out, bool& changed) {
  out += line[pos++];
  while (pos < line.size()) {
    const char c = line[pos];
    if (c == '"') {
      out += c;
      return pos + 1;
    }
    if (c != '\\') {
      out += c;
      ++pos;
      continue;
    }
    const int unit = escape_at(line, pos);
    if (is_high_surrogate(unit) && is_low_surrogate(escape_at(line, pos + 6))) {
      out.append(line.substr(pos, 12));
      pos += 12;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      out += "\\ufffd";
      pos += 6;
      changed = true;
    } else {
      // Taking the backslash with its next character keeps \" from ending the string; the minimum
      // covers a backslash that ends the line.
      const std::size_t length = std::min<std::size_t>(unit >= 0 ? 6 : 2, line.size() - pos);
      out.append(line.substr(pos, length));
      pos += length;
    }
  }
  return pos;
}

}  // namespace

// Needs a non-empty JSON number. With a fraction or exponent it must be finite as a double, so
// 1e400 does not fit; integers must lie between -2^63 and 2^64-1.
bool json_number_fits(std::string_view literal) {
  if (literal.find_first_of(".eE") != std::string_view::npos) {
    return std::isfinite(std::strtod(std::string(literal).c_str(), nullptr));
  }
  const bool negative = literal.front() == '-';
  const std::string_view digits = negative ? literal.substr(1) : literal;
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  // Without leading zeros, text of equal length compares like the numbers: 18446744073709551616
  // fails on its last digit.
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

std::optional<RewrittenJson> rewrite_for_strict_decoder(std::string_view line) {
  const std::uint32_t used = escaped_controls(line);
  int marker = 0;
  while (marker < 32 && (used & (1u << marker)) != 0) ++marker;
  if (marker == 32) return std::nullopt;

  RewrittenJson result;
  result.marker = static_cast<char>(marker);
  result.text.reserve(line.size() + 16);
  bool changed = false;
  for (std::size_t pos = 0; pos < line.size();) {
    const char c = line[pos];
    if (c == '"') {
      pos = copy_string(line, pos, result.text, changed);
    } else if (c == '-' || is_digit(c)) {
      std::size_t end = pos;
      // Takes the whole run, so "1-2" is refused as one literal instead of passing as two numbers.
      while (end < line.size() && (is_digit(line[end]) || line[end] == '-' || line[end] == '+' ||
                                   line[end] == '.' || line[end] == 'e' || line[end] == 'E')) {
        ++end;
      }
      const std::string_view literal = line.substr(pos, end - pos);
      if (!is_json_number(literal)) return std::nullopt;
      if (json_number_fits(literal)) {
        result.text.append(literal);
      } else {
        result.text += fmt::format("\"\\u{:04x}{}\"", marker, result.numbers.size());
        result.numbers.emplace_back(literal);
        changed = true;
      }
      pos = end;
    } else {
      result.text += c;
      ++pos;
    }
  }
  if (!changed) return std::nullopt;
  return result;
}

}  // namespace quarsmith
