#pragma once

// Where a reading pass reports what it meets on its way.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarsmith {

struct TrackingStats;

/// Where a reading pass reports what it meets on its way, so that the readers
/// in core need not know how (or whether) it is shown.
class ReadProgress {
 public:
  virtual ~ReadProgress() = default;

  /// The listing found `file_count` log files; reading begins.
  virtual void started(std::size_t file_count) = 0;
  /// Line `line_number` of the file named `file_name` was refused.
  virtual void line_error(std::string_view file_name, std::int64_t line_number) = 0;
  /// Reading the file named `file_name` stopped for `reason`.
  virtual void file_failed(std::string_view file_name, std::string_view reason) = 0;
  /// The pass is over; `stats` are its counters.
  virtual void finished(const TrackingStats& stats) = 0;
};

}  // namespace quarsmith
