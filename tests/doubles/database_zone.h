#pragma once

// A local zone from the time-zone database, for tests that fix the zone.

#include <chrono>

#include "models/instant.h"
#include "utils/local_zone.h"

namespace date {
class time_zone;
}

namespace quarsmith {

/// A zone of the time-zone database, so that screens and files show the same
/// times of day whatever zone the machine is in.
class DatabaseZone final : public LocalZone {
 public:
  /// `zone` must outlive this object (zones of the database live forever).
  explicit DatabaseZone(const date::time_zone& zone) : zone_(&zone) {}
  std::chrono::seconds offset_at(UtcTime when) const override;

 private:
  const date::time_zone* zone_;
};

}  // namespace quarsmith
