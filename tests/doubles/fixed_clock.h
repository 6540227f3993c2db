#pragma once

// A clock that stands still until a test moves it.

#include "models/instant.h"
#include "utils/clock.h"

namespace quarsmith {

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
