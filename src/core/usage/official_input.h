#pragma once

// The provider's own figures out of the object the assistant hands its
// status-line command. Whatever in it is not as expected counts as missing:
// a status line must never fail because of its caller's input.

#include <string_view>

#include "models/instant.h"
#include "models/official_reading.h"

namespace quarsmith {

/// How far a reset may lie beyond the window's length from `now`, for clocks
/// that differ a little.
inline constexpr std::chrono::minutes OFFICIAL_RESET_SLACK{1};

/// The windows `rate_limits.five_hour` and `rate_limits.seven_day` of the
/// JSON object `text`. A window counts only as an object with a number
/// `used_percentage` from 0 to 100 and a number `resets_at` (Unix seconds)
/// after `now` and at most the window's length (and OFFICIAL_RESET_SLACK)
/// ahead; anything else in its place, and any text that is not a JSON
/// object, gives that window as missing. Never throws.
OfficialFigures parse_official_figures(std::string_view text, UtcTime now);

}  // namespace quarsmith
