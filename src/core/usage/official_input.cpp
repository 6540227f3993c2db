/*
 * Turns the status-line JSON into at most two windows, each judged on its own, so a bad five-hour
 * window leaves a good weekly one in place. The text is parsed once, then both members of
 * rate_limits go through the same checks of type, percentage and reset time, with just the
 * permitted length differing. Problems found on the way end in an empty result through simdjson's
 * error codes, not through exceptions.
 */
#include "core/usage/official_input.h"

#include <simdjson.h>

#include <cmath>
#include <optional>

namespace quarsmith {

namespace {

namespace dom = simdjson::dom;

// Takes the three numeric kinds simdjson tells apart, so 42 and 18.5 both pass while the text "42"
// gives nothing. value_unsafe skips the error check, which is why each call sits behind the
// matching type case.
std::optional<double> number(dom::element element) {
  double value = 0.0;
  switch (element.type()) {
    case dom::element_type::INT64:
      value = static_cast<double>(element.get_int64().value_unsafe());
      break;
    case dom::element_type::UINT64:
      value = static_cast<double>(element.get_uint64().value_unsafe());
      break;
    case dom::element_type::DOUBLE:
      value = element.get_double().value_unsafe();
      break;
    default:
      return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<OfficialWindow> window(dom::object limits, std::string_view name, UtcTime now,
                                     std::chrono::hours length) {
  dom::object object;
  // One check covers both a missing name and a value of another type, such as null or an array.
  if (limits[name].get(object) != simdjson::SUCCESS) return std::nullopt;
  dom::element used;
  dom::element resets;
  if (object["used_percentage"].get(used) != simdjson::SUCCESS ||
      object["resets_at"].get(resets) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  const std::optional<double> percentage = number(used);
  const std::optional<double> seconds = number(resets);
  if (!percentage || *percentage < 0.0 || *percentage > 100.0 || !seconds) return std::nullopt;
  // Compared as seconds first, so that an absurd value cannot overflow the
  // conversion to microseconds.
  const double now_seconds = static_cast<double>(now.time_since_epoch().count()) / 1e6;
  // For a five-hour window at 12:30 with one minute of slack, the latest accepted reset is 17:31.
  const double latest = now_seconds + static_cast<double>(std::chrono::seconds(length).count()) +
                        static_cast<double>(std::chrono::seconds(OFFICIAL_RESET_SLACK).count());
  if (!(*seconds > now_seconds) || *seconds > latest) return std::nullopt;
  const UtcTime reset{Microseconds{std::llround(*seconds * 1e6)}};
  // The earlier comparison ran on doubles; rounding to whole microseconds can still land a reset
  // on now itself, so the exact values are compared again.
  if (reset <= now) return std::nullopt;
  return OfficialWindow{*percentage, reset};
}

}  // namespace

OfficialFigures parse_official_figures(std::string_view text, UtcTime now) {
  dom::parser parser;
  const simdjson::padded_string padded(text);
  dom::element root;
  if (parser.parse(padded).get(root) != simdjson::SUCCESS) return {};
  dom::object limits;
  // Indexing a root that is not an object also yields an error here, so a text like [1,2] needs no
  // check of its own.
  if (root["rate_limits"].get(limits) != simdjson::SUCCESS) return {};
  return OfficialFigures{window(limits, "five_hour", now, OFFICIAL_SHORT_WINDOW),
                         window(limits, "seven_day", now, OFFICIAL_LONG_WINDOW)};
}

}  // namespace quarsmith
