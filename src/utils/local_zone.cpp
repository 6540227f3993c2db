#include "utils/local_zone.h"

#include <fmt/format.h>

#include <ctime>
#include <stdexcept>

namespace quarsmith {

std::chrono::seconds ProcessLocalZone::offset_at(UtcTime when) const {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const std::time_t time = seconds.time_since_epoch().count();
  // localtime_r alone may keep a zone it read earlier; tzset makes it look at
  // TZ (and the system zone) again.
  tzset();
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) {
    throw std::runtime_error(fmt::format("No local time for {} seconds since 1970", time));
  }
  return std::chrono::seconds{local.tm_gmtoff};
}

}  // namespace quarsmith
