#pragma once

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

/// A clock that stands still until told otherwise.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(UtcTime time) : time_(time) {}
  UtcTime now() const override { return time_; }
  void set(UtcTime time) { time_ = time; }
  void advance(Microseconds step) { time_ += step; }

 private:
  UtcTime time_;
};

}  // namespace quarsmith
