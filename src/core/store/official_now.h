#pragma once

// The provider's share carried forward from its latest reading to this
// minute: readings come only when the assistant runs its status line, so
// between them the share moves on by our own tokens since, in the units the
// readings imply.

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "models/instant.h"
#include "models/official_reading.h"

namespace quarsmith {

/// A reading younger than this is shown as it was read: the share it gives
/// is whole percent, so carrying it on would only add noise.
inline constexpr std::chrono::minutes READING_TAKEN_AS_IS{1};

/// One of the provider's windows as of now.
struct OfficialShareNow {
  /// The window as the reading this rests on gave it.
  OfficialWindow read;
  /// When that reading was taken.
  UtcTime read_at{};
  /// The share now, in percent; over 100 when our tokens say so.
  double percentage = 0.0;
  /// Whether `percentage` was carried forward rather than taken as read.
  bool carried = false;
  /// The allowance the window's readings imply; none where they imply none.
  std::optional<double> allowance;
  /// Our weighted tokens in the window at the reading and now (the same when
  /// not carried).
  double tokens_at_reading = 0.0;
  double tokens_now = 0.0;

  friend bool operator==(const OfficialShareNow&, const OfficialShareNow&) = default;
};

/// The provider's figures as of now.
struct OfficialNow {
  OfficialShareNow five_hour;
  /// From the newest reading of a running seven-day window, carried forward
  /// where its readings allow; none without such a reading.
  std::optional<OfficialShareNow> seven_day;
  /// How old the five-hour reading is, never negative.
  Microseconds age{0};

  friend bool operator==(const OfficialNow&, const OfficialNow&) = default;
};

/// Our weighted tokens of the entries stamped at or after a time.
using TokensSince = std::function<double(UtcTime from)>;

/// The share now of the running five-hour window: from its newest reading
/// (current_reading, at most READING_SHOWN_FOR old) and its implied allowance,
/// share at the reading + (our tokens in the window now − ours at the
/// reading) ÷ allowance × 100, our tokens never taken as shrinking. Nothing
/// without such a reading or allowance. The newest reading is the one used
/// whatever order the readings came in, so an older one never moves the
/// figure back. The seven-day window likewise from the newest reading of it,
/// its allowance from the readings of the five hours before that
/// (implied_week_limit), as read when it is older than READING_SHOWN_FOR or
/// they imply no allowance. Needs of `readings` (in time order) only those
/// decode_recent_readings gives.
std::optional<OfficialNow> official_now(const std::vector<OfficialReading>& readings, UtcTime now,
                                        const TokensSince& tokens_since);

}  // namespace quarsmith
