#pragma once

// Where "now" comes from: the machine's clock, or a test's.

#include <chrono>

#include "models/instant.h"

namespace quarsmith {

/// Where "now" comes from. Everything that needs the time takes a Clock, so
/// tests can fix it.
class Clock {
 public:
  virtual ~Clock() = default;
  /// The current point in time (UTC).
  virtual UtcTime now() const = 0;
};

/// The machine's real-time clock.
class SystemClock final : public Clock {
 public:
  UtcTime now() const override {
    return std::chrono::time_point_cast<Microseconds>(std::chrono::system_clock::now());
  }
};

}  // namespace quarsmith
