#pragma once

// What the assistant itself says about the user's limits, beside our own
// estimate from the logs: the provider's figures are the ones that decide.

#include <optional>

#include "models/instant.h"

namespace quarsmith {

/// One of the provider's usage windows as the assistant reports it.
struct OfficialWindow {
  /// Share of the window's allowance used, 0 to 100.
  double used_percentage = 0.0;
  /// When the window starts afresh.
  UtcTime resets_at{};

  friend bool operator==(const OfficialWindow&, const OfficialWindow&) = default;
};

/// The windows one report carried; either may be missing.
struct OfficialFigures {
  std::optional<OfficialWindow> five_hour;
  std::optional<OfficialWindow> seven_day;

  /// Whether the report carried no window at all.
  bool empty() const { return !five_hour && !seven_day; }
  friend bool operator==(const OfficialFigures&, const OfficialFigures&) = default;
};

/// One report as it is remembered.
struct OfficialReading {
  UtcTime read_at{};
  OfficialFigures figures;
  /// Our weighted tokens of the entries from the five-hour window's start
  /// (its reset less five hours) on, at `read_at`; 0 without that window.
  double window_tokens = 0.0;
  /// The same for the seven-day window (from its reset less seven days);
  /// nothing without that window, and for readings kept before it was noted.
  std::optional<double> week_tokens;

  friend bool operator==(const OfficialReading&, const OfficialReading&) = default;
};

/// Length of the provider's short window.
inline constexpr std::chrono::hours OFFICIAL_SHORT_WINDOW{5};
/// Length of the provider's long window.
inline constexpr std::chrono::hours OFFICIAL_LONG_WINDOW{24 * 7};

}  // namespace quarsmith
