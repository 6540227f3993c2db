#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarsmith {

/// Shortest decimal that reads back as the same double, with at least one digit
/// after the point when written plainly: 5.0, 0.2, 0.010499999999999999.
/// Plain between 1e-4 and 1e16, otherwise with an exponent of at least two
/// digits: 3e-06, 1.5e+16. Infinities and NaN give "inf", "-inf" and "nan".
std::string format_shortest(double value);

/// Longest text write_shortest can produce.
inline constexpr std::size_t SHORTEST_MAX = 32;

/// Writes format_shortest(value) at `out` (room for SHORTEST_MAX bytes) and
/// returns the end; allocates nothing, for writers of large files.
char* write_shortest(char* out, double value);

/// Fixed decimals rounded from the exact double, ties to even (as printf).
std::string format_fixed(double value, int decimals);

/// A share in percent with fixed decimals, as format_fixed, except that a
/// share below 100 never reads as 100: 99.95 with 0 decimals gives "99", with
/// 1 "99.9", so that "100" means the whole allowance is used.
std::string format_share(double percent, int decimals);

/// Integer digits grouped in threes with ",": 1234567 gives "1,234,567".
std::string format_grouped(std::int64_t value);

/// Fixed decimals with the integer part grouped: 1234.5 with 1 gives "1,234.5".
std::string format_grouped_fixed(double value, int decimals);

/// Shortest round-trip decimal, always written plainly (never with an
/// exponent), at least one digit after the point, integer part grouped:
/// 12345.0 gives "12,345.0", 0.2 + 0.2 + 0.2 gives "0.6000000000000001".
std::string format_grouped_shortest(double value);

}  // namespace quarsmith
