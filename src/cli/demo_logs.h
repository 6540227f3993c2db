#pragma once

// The logs behind `--demo`: a history whose current five-hour window holds a
// running session at whatever time of day the demo starts, and single usage
// lines that the demo's writer appends while the dashboard runs.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "models/instant.h"

namespace quarsmith {

/// Weighted tokens the current window holds when the demo starts: 58% of the
/// Max20 allowance, past the first band (50%) of the token bar.
inline constexpr double DEMO_START_TOKENS = 464'000;

/// Usage lines of a demo history ending at `now`, in time order: sessions of
/// the last days, the previous window, and the current window with
/// DEMO_START_TOKENS weighted tokens, a pause and entries up to the last
/// minute. From twelve minutes into a window the pause lies within it;
/// earlier the current entries span less than a minute, so the burn rate and
/// the pause come from the look-back that reaches the previous window.
std::vector<std::string> demo_history(UtcTime now);

/// One assistant usage line stamped `now`; `serial` keeps ids apart.
std::string demo_live_line(UtcTime now, std::uint64_t serial);

/// The file the history is written to and the live lines are appended to.
std::filesystem::path demo_log_file(const std::filesystem::path& projects_dir);

}  // namespace quarsmith
