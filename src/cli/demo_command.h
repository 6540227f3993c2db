#pragma once

// `--demo`: the dashboard on generated logs of a running session, in a private
// folder of its own that goes when the demo ends, however it ends.

#include <filesystem>
#include <functional>

#include "utils/environment.h"

namespace quarsmith {

/// Seconds between two usage lines of the demo's writer.
inline constexpr double DEMO_WRITE_SECONDS = 3;

/// Runs `dashboard` on a fresh demo: a folder made by mkdtemp under TMPDIR
/// (/tmp when unset) holding a history of logs ending now and a settings file
/// with a plan. `dashboard` gets an environment that sends the log search,
/// the caches and the readings into that folder, and the settings file's
/// path. A writer process appends a usage line every `write_seconds` until
/// the program ends, Ctrl+C and a kill included, and then removes the folder.
/// Gives what `dashboard` gives; its errors pass on, the folder removed.
int run_demo(const Environment& env, double write_seconds,
             const std::function<int(const Environment&, const std::filesystem::path&)>& dashboard);

}  // namespace quarsmith
