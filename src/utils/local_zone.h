#pragma once

// The zone in which the program shows times of day to its user. It is handed
// in like the clock, so tests can fix what the screen and the export show.

#include <chrono>

#include "models/instant.h"

namespace quarsmith {

/// Turns points in time into wall-clock readings of one zone.
class LocalZone {
 public:
  virtual ~LocalZone() = default;
  /// The zone's offset from UTC at `when`.
  virtual std::chrono::seconds offset_at(UtcTime when) const = 0;
  /// The wall-clock reading of `when` in this zone.
  LocalTime to_local(UtcTime when) const {
    return LocalTime{when.time_since_epoch() + offset_at(when)};
  }
};

/// The process's local zone exactly as the C library has it: `TZ` when set (a
/// zone name with or without a leading colon, or a POSIX rule string; a value
/// the library does not know reads as UTC), otherwise the system zone.
/// `TZ` and the system zone are read afresh on every call, so a zone changed
/// while the dashboard runs shows on the next screen. Throws
/// std::runtime_error when the library cannot convert the instant.
class ProcessLocalZone final : public LocalZone {
 public:
  std::chrono::seconds offset_at(UtcTime when) const override;
};

}  // namespace quarsmith
