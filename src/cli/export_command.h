#pragma once

#include <filesystem>

#include "core/settings/config.h"
#include "ui/console.h"
#include "utils/clock.h"
#include "utils/environment.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// The export run: reads every log with progress output, organizes all
/// sessions, writes them in the settings' format to `export_path` and prints
/// the totals, then gives true. Failures are reported on `console` ("Export
/// failed: ...") and give false; only Ctrl+C ends it otherwise. `exported_at`
/// is written in `local_zone`.
bool handle_export(const std::filesystem::path& export_path, const Config& config, Console& console,
                   const Environment& env, const Clock& clock, const LocalZone& local_zone);

}  // namespace quarsmith
