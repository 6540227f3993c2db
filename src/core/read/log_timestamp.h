#pragma once

// The timestamps of log lines, read the one way every reader reads them.

#include <optional>
#include <string_view>

#include "models/instant.h"

namespace quarsmith {

/// Reads the timestamp text of a log line:
/// - ending in "Z": every "Z" becomes "+00:00", then the text is read as an
///   ISO 8601 date and time (offset +00:00);
/// - otherwise containing "T": an ISO 8601 date and time, keeping its offset
///   (a time without offset is taken as UTC);
/// - otherwise a decimal number of seconds since 1970-01-01 UTC, rounded to
///   the nearest microsecond, ties to even (offset +00:00).
/// Nothing when the branch cannot read the text or the instant falls outside
/// the years 1 to 9999.
std::optional<Instant> parse_log_timestamp(std::string_view text);

/// "YYYY-MM-DD", "T" or a blank, "HH:MM", optionally ":SS" and a fraction
/// of any length (the first six digits give the microseconds, the rest is
/// ignored), optionally an offset "+HH:MM" / "-HH:MM" (UTC without one).
std::optional<Instant> parse_iso_instant(std::string_view text);

/// An optionally signed decimal number with optional fraction and exponent,
/// white space around it allowed, read exactly and rounded to the microsecond.
std::optional<Instant> parse_epoch_seconds(std::string_view text);

}  // namespace quarsmith
