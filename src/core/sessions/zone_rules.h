#pragma once

// A zone of the system's time-zone database, read from its one compiled file
// (TZif) rather than through a library that lists the whole database first:
// a status line needs one zone, and listing every zone costs it hundreds of
// file look-ups. Periods come out as the database library gives them, so
// every window start is the same as before.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "models/instant.h"

namespace quarsmith {

/// Where the system keeps its compiled zones.
inline constexpr std::string_view SYSTEM_ZONE_DIR = "/usr/share/zoneinfo";

/// One stretch of constant UTC offset: from `begin` (included) to `end`.
struct ZonePeriod {
  UtcTime begin;
  UtcTime end;
  Microseconds offset{0};
};

/// The offsets of one zone through time.
class ZoneRules {
 public:
  /// The zone `name` (such as "Europe/Berlin") from the compiled file below
  /// `dir`. Throws std::runtime_error when the name is not a plain relative
  /// zone name, or the file is missing, unreadable, not a zone file or holds
  /// leap seconds.
  static ZoneRules load(std::string_view name,
                        const std::filesystem::path& dir = std::filesystem::path(SYSTEM_ZONE_DIR));
  /// The same from a zone file's bytes.
  static ZoneRules parse(std::string_view name, std::string_view bytes);

  const std::string& name() const { return name_; }
  /// The period that holds `time`. Before the first change it is the zone's
  /// first standard time, after the last change the last offset, as the
  /// database library has it.
  ZonePeriod period_at(UtcTime time) const;

 private:
  struct Change {
    std::int64_t at;  // seconds since 1970
    std::int64_t offset;
  };

  std::string name_;
  std::vector<Change> changes_;  // ascending; the first stands for all time before
};

}  // namespace quarsmith
