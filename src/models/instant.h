#pragma once

// Points in time: UTC instants and wall-clock readings, to the microsecond.

#include <chrono>
#include <compare>
#include <cstddef>
#include <string>

namespace quarsmith {

using Microseconds = std::chrono::microseconds;
/// A point in time on the UTC time line, to the microsecond.
using UtcTime = std::chrono::sys_time<Microseconds>;
/// A wall-clock reading (no zone attached), to the microsecond.
using LocalTime = std::chrono::local_time<Microseconds>;

/// A span in minutes as a real number, by way of seconds: the rates and the
/// pause threshold are defined on seconds, and every figure shown in minutes
/// must round the same way.
constexpr double to_minutes(Microseconds span) {
  return static_cast<double>(span.count()) / 1e6 / 60.0;
}

/// A point in time together with the UTC offset it was written with.
///
/// Comparison looks at the point in time only: 12:30+02:00 equals 10:30Z.
struct Instant {
  UtcTime utc{};
  std::chrono::minutes offset{0};

  /// The same point in time, shown in UTC.
  static Instant from_utc(UtcTime time) { return Instant{time, std::chrono::minutes{0}}; }

  /// Wall-clock reading in the instant's own offset.
  LocalTime local() const { return LocalTime{utc.time_since_epoch() + offset}; }

  friend bool operator==(const Instant& a, const Instant& b) { return a.utc == b.utc; }
  friend std::strong_ordering operator<=>(const Instant& a, const Instant& b) {
    return a.utc <=> b.utc;
  }
};

/// "2025-06-15 16:02:10.500000+00:00": date, blank, time, microseconds only when
/// not zero, then the offset.
std::string format_instant(const Instant& instant);

/// Longest text write_instant produces.
inline constexpr std::size_t INSTANT_MAX = 48;

/// Writes format_instant's text, with `separator` between date and time, at
/// `out` (room for INSTANT_MAX bytes) and returns the end; allocates nothing.
char* write_instant(char* out, const Instant& instant, char separator);

/// Same as format_instant but with "T" between date and time.
std::string format_instant_iso(const Instant& instant);

/// "+02:00" / "-05:30".
std::string format_offset(std::chrono::minutes offset);

}  // namespace quarsmith
