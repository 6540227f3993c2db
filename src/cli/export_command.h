#pragma once

#include <filesystem>
#include <string_view>

#include "core/settings/config.h"
#include "ui/console.h"
#include "utils/clock.h"
#include "utils/environment.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// The export target that means standard output.
inline constexpr std::string_view STANDARD_OUTPUT_TARGET = "-";

/// The export run: reads every log with progress output, organizes all
/// sessions, writes them to `export_path` and prints the totals, then gives
/// true. A name ending in ".csv" or ".json" (any letter case) sets the format,
/// any other the settings' `format`. STANDARD_OUTPUT_TARGET writes the
/// document to standard output and the progress to standard error (`console`
/// must write there too). Failures are reported on `console` ("Export
/// failed: ...") and give false; only Ctrl+C ends it otherwise. `exported_at`
/// is written in `local_zone`. With `history`, the records the history
/// archive keeps beyond the logs are exported with them.
bool handle_export(const std::filesystem::path& export_path, const Config& config, Console& console,
                   const Environment& env, const Clock& clock, const LocalZone& local_zone,
                   bool history = false);

}  // namespace quarsmith
