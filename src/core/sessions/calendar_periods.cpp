/*
 * Turns local days into period starts and labels, and text into days, by calendar arithmetic with
 * no time zone involved. period_label formats the start that period_start yields; for weeks it
 * calls period_start again, so any day of a week gives the same label.
 */
#include "core/sessions/calendar_periods.h"

#include <fmt/format.h>

#include <cctype>

namespace quarsmith {

namespace {

using std::chrono::days;
using std::chrono::local_days;
using std::chrono::year_month_day;

}  // namespace

local_days period_start(local_days day, CalendarPeriod period) {
  switch (period) {
    case CalendarPeriod::DAY:
      return day;
    case CalendarPeriod::ISO_WEEK: {
      // iso_encoding counts Monday as 1 and Sunday as 7.
      const unsigned weekday = std::chrono::weekday(day).iso_encoding();
      // Wednesday 2025-01-01 counts as 3, so two days come off and its week starts on 2024-12-30,
      // in the previous year.
      return day - days(weekday - 1);
    }
    case CalendarPeriod::MONTH:
      break;
  }
  const year_month_day date(day);
  return local_days(date.year() / date.month() / 1);
}

std::string format_day(local_days day) {
  const year_month_day date(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string period_label(local_days start, CalendarPeriod period) {
  switch (period) {
    case CalendarPeriod::DAY:
      return format_day(start);
    case CalendarPeriod::ISO_WEEK: {
      // A week belongs to the year that holds its Thursday.
      const local_days thursday = period_start(start, CalendarPeriod::ISO_WEEK) + days(3);
      const std::chrono::year year = year_month_day(thursday).year();
      // Whole weeks between 1 January and the Thursday, plus one. The week of 2024-12-30 has its
      // Thursday on 2025-01-02, one day in: 1 / 7 + 1 = 1, hence 2025-W01.
      const auto week = (thursday - local_days(year / 1 / 1)).count() / 7 + 1;
      return fmt::format("{:04}-W{:02}", static_cast<int>(year), week);
    }
    case CalendarPeriod::MONTH:
      break;
  }
  const year_month_day date(start);
  return fmt::format("{:04}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()));
}

std::optional<local_days> parse_day(std::string_view text) {
  // The length check comes first because the indexing here and in the lambda relies on ten
  // characters being present.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto number = [&text](std::size_t from, std::size_t count) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      // Without the cast, a negative char from non-ASCII text would be undefined behaviour in
      // isdigit.
      if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto year = number(0, 4);
  const auto month = number(5, 2);
  const auto day = number(8, 2);
  if (!year || !month || !day) return std::nullopt;
  const year_month_day date{std::chrono::year(*year),
                            std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // year_month_day stores 2025-02-29 without complaint, and converting it would roll over to 1
  // March, so ok() has to be asked first.
  if (!date.ok()) return std::nullopt;
  return local_days(date);
}

}  // namespace quarsmith
