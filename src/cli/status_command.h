#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/settings/config.h"
#include "ui/console.h"
#include "utils/environment.h"

namespace quarsmith {

/// What the command line asks of a status run.
struct StatusRequest {
  std::optional<std::filesystem::path> config;
  /// The figures as JSON instead of the line.
  bool json = false;
  /// Adds the trace to an error.
  bool debug = false;
};

/// The status run: loads the settings (settings warnings go to `warnings`,
/// so the status stays one line), prints the status on `console` and gives 0;
/// on any error prints "Error: " with the message's first line and gives 1:
/// on `console` for the line (a status bar shows it), on `warnings` for JSON,
/// whose `console` then gets only {"error": message}. Prints no banner and
/// never reads input.
int run_status(const StatusRequest& request, Console& console, std::ostream& warnings,
               const Environment& env);

}  // namespace quarsmith
