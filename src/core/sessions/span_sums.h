#pragma once

// Usage summed over spans of time, as the history archive keeps it for the
// past that no log reaches any more: a report then adds up a few sums per
// day instead of every record. A span is a stretch of UTC time within one
// local day of one offset, so the sums serve every zone whose days fall the
// same way, and a report in another zone sums its own spans. Pure: lines
// come in, sums go out.

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/sessions/billed_responses.h"
#include "core/sessions/price_table.h"
#include "models/instant.h"
#include "models/usage.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// A stretch of time [from, to).
struct TimeSpan {
  UtcTime from;
  UtcTime to;

  friend bool operator==(const TimeSpan&, const TimeSpan&) = default;
};

/// The sums of one span for one machine, model, project and pair of pricing
/// modifiers: the responses whose earliest line lies in it (each with the
/// figures of its line that counts) and the lines stamped in it.
struct SpanSum {
  TimeSpan span;
  std::string machine;
  /// As logged: of the response's line that counts, or of the line.
  std::string model;
  /// The working folder as stated, else the log folder's name, unshortened.
  std::string project;
  bool fast_speed = false;
  bool us_inference = false;
  std::int64_t responses = 0;
  /// Responses with a logged cost, and what they logged.
  std::int64_t logged_responses = 0;
  std::int64_t logged_cost_units = 0;
  /// The figures of every response.
  TokenCount tokens;
  /// The tokens of the responses without a logged cost, by price.
  PricedTokens priced;
  /// The dashboard's weighted tokens of the lines, in fifths.
  std::int64_t weighted_fifths = 0;

  friend bool operator==(const SpanSum&, const SpanSum&) = default;
};

/// For test failures.
void PrintTo(const SpanSum& sum, std::ostream* out);

/// The dashboard's weighted tokens of a line in fifths of a token, which
/// every model weight makes a whole number.
std::int64_t weighted_fifths(const UsageEntry& entry);

/// The sums of `lines` (as billed_responses takes them) over each of
/// `spans` (in time order, none overlapping another): the responses whose
/// earliest line lies there and the lines stamped there. A response's lines
/// all take part, wherever they lie, so the lines a response may have
/// either side of a span belong among `lines`. By span, then by the texts.
std::vector<SpanSum> span_sums(std::span<const ResponseLine> lines,
                               std::span<const TimeSpan> spans);

/// The local days of `zone` from the one holding `from` up to the one
/// holding `to` (that one left out), each as spans of one offset (two on a
/// day the clocks change), in time order; nothing where a day's instants do
/// not all lie on it. Like the reports' own day finding, it takes a zone's
/// offset to change at most once within a day.
std::optional<std::vector<TimeSpan>> local_day_spans(const LocalZone& zone, UtcTime from,
                                                     UtcTime to);

}  // namespace quarsmith
