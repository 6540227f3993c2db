#pragma once

// Local calendar days and the periods reports group them into: the day
// itself, the ISO week (Monday first) and the month. Pure date arithmetic.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quarsmith {

/// The spans a report can sum a day into.
enum class CalendarPeriod { DAY, ISO_WEEK, MONTH };

/// First day of the `period` that holds `day`: the day itself, its week's
/// Monday, or the first of its month.
std::chrono::local_days period_start(std::chrono::local_days day, CalendarPeriod period);

/// How a period starting at `start` (as period_start gives it) is labelled:
/// "2025-06-14", "2026-W51" (the ISO week-numbering year, which at a year's
/// end may be the next or the previous one), "2025-06".
std::string period_label(std::chrono::local_days start, CalendarPeriod period);

/// "2025-06-14".
std::string format_day(std::chrono::local_days day);

/// A day written exactly as "YYYY-MM-DD" that exists in the calendar;
/// nothing for any other text.
std::optional<std::chrono::local_days> parse_day(std::string_view text);

}  // namespace quarsmith
