#pragma once

// Usage summed by quarter hour, as the history archive keeps it for the past
// that no log reaches any more: a report then adds up a few sums per hour
// instead of every record. Quarter hours in UTC fit every zone's days (all
// offsets in use are whole quarter hours), so one set of sums serves a
// report in any zone. Pure: lines come in, sums go out.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/sessions/billed_responses.h"
#include "core/sessions/price_table.h"
#include "models/instant.h"
#include "models/usage.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// The stretch of time one sum covers.
inline constexpr std::chrono::minutes SUM_SLOT{15};

/// The sums of one quarter hour for one machine, model, project and pair of
/// pricing modifiers: the responses whose earliest line lies in it (each
/// with the figures of its line that counts) and the lines stamped in it.
struct SlotSum {
  /// The quarter hour's start, a whole multiple of SUM_SLOT since the epoch.
  UtcTime slot;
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

  friend bool operator==(const SlotSum&, const SlotSum&) = default;
};

/// The quarter hour holding `when`.
UtcTime slot_of(UtcTime when);

/// The dashboard's weighted tokens of a line in fifths of a token, which
/// every model weight makes a whole number.
std::int64_t weighted_fifths(const UsageEntry& entry);

/// The sums of `lines` (as billed_responses takes them) over [from, to):
/// the responses whose earliest line lies there and the lines stamped
/// there. A response's lines all take part, wherever they lie, so the lines
/// a response may have up to a day either side of the stretch belong among
/// `lines`. Sorted by slot, then by the texts.
std::vector<SlotSum> slot_sums(std::span<const ResponseLine> lines, UtcTime from, UtcTime to);

/// Whether every sum of `sums` lies within one local day of `zone`: its
/// quarter hour has one offset throughout, a whole number of quarter hours.
bool sums_fit_zone(std::span<const SlotSum> sums, const LocalZone& zone);

}  // namespace quarsmith
