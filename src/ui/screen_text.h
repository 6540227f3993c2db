#pragma once

// Small text pieces of the dashboard screen: alignment, bar lengths and local
// clock readings.

#include <string>
#include <string_view>

#include "models/instant.h"
#include "ui/texts.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// `text` with spaces in front up to `width` characters (code points); a
/// longer text is kept whole.
std::string align_right(std::string_view text, int width);

/// `text` with spaces behind up to `width` characters; never cut.
std::string align_left(std::string_view text, int width);

/// Number of bar cells for `value`, truncated toward zero. Bars are not
/// clamped at their nominal length, but an absurd figure (a corrupt log line
/// with billions of tokens) must not turn into gigabytes of bar, so the count
/// stops at MAX_BAR_CELLS either way.
int bar_cells(double value);

/// Longest bar ever drawn: twenty times a full token bar.
inline constexpr int MAX_BAR_CELLS = 1000;

/// How clock times are written: "14:30" or, as the setting time_format =
/// "12h" asks, "2:30 PM" (midnight "12:00 AM", noon "12:00 PM").
enum class ClockStyle { H24, H12 };

/// The wall-clock time of `when` in `zone`, "HH:MM:SS" (24-hour) or
/// "H:MM:SS AM", seconds truncated.
std::string local_hh_mm_ss(UtcTime when, const LocalZone& zone, ClockStyle style = ClockStyle::H24);

/// The wall-clock time of `when` in `zone`, "HH:MM" (24-hour) or "H:MM AM",
/// truncated.
std::string local_hh_mm(UtcTime when, const LocalZone& zone, ClockStyle style = ClockStyle::H24);

/// The weekday and wall-clock time of `when` in `zone`, "Mi 03:00" (or
/// "Mi 3:00 AM"), the weekday's short name in `language` (texts_for), for
/// times up to a week ahead.
std::string local_weekday_hh_mm(UtcTime when, const LocalZone& zone,
                                ClockStyle style = ClockStyle::H24,
                                Language language = Language::GERMAN);

}  // namespace quarsmith
