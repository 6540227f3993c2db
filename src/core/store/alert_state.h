#pragma once

// The alerts already raised, shared by every status run and dashboard of the
// user: kept in the state folder beside the readings, with the same file
// rules and lock, so that a crossing is raised once however many runs see it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sessions/alert_rule.h"

namespace quarsmith {

/// Name of the alert state file in the state folder.
inline constexpr std::string_view ALERT_STATE_FILE = "alerts";
/// An alert state file larger than this was not written by a run.
inline constexpr std::uint64_t ALERT_STATE_MAX_BYTES = 64u << 10;

/// The file's text: a header line, then one line per track.
std::string encode_alert_state(const AlertState& state);

/// The state of `text`; nothing when it is not a whole alert state file of
/// this version.
std::optional<AlertState> decode_alert_state(std::string_view text);

/// Runs the crossing rule against the state kept in `dir`, under its lock,
/// and keeps the state after. Gives the alerts this run is to raise: none
/// when the lock was not had in time or the state could not be written, so
/// that no two runs raise one crossing. A damaged file is set aside as the
/// readings' are and the state starts afresh (which raises nothing).
std::vector<Alert> raise_shared_alerts(const std::filesystem::path& dir,
                                       const AlertFigures& figures, const AlertSettings& settings);

}  // namespace quarsmith
