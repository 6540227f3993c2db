/*
 * Looks up a zone's UTC offset, flooring the instant to whole seconds first.
 */
#include "doubles/database_zone.h"

#include <date/tz.h>

namespace quarsmith {

std::chrono::seconds DatabaseZone::offset_at(UtcTime when) const {
  return zone_->get_info(std::chrono::floor<std::chrono::seconds>(when)).offset;
}

}  // namespace quarsmith
