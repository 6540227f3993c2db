#pragma once

// The --status run mode: the one-line usage status a status bar prints.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/config.h"
#include "core/usage/status_figures.h"
#include "ui/console.h"
#include "utils/environment.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// What the command line asks of a status run.
struct StatusRequest {
  std::optional<std::filesystem::path> config;
  /// The figures as JSON instead of the line.
  bool json = false;
  /// Adds the trace to an error.
  bool debug = false;
  /// The JSON object the caller handed over on standard input
  /// (read_input_object), or none.
  std::optional<std::string> input;
  /// --lang: "de" or "en"; none leaves it to the settings.
  std::optional<std::string> language = {};
  /// --budget: the daily budget for this run.
  std::optional<std::int64_t> budget;
  /// --alert-test: a test alert through every channel the run has.
  bool alert_test = false;
  /// Hands standard output back (to /dev/null) once the line is out, so a
  /// status bar reading it is not kept waiting by alert programs; for the
  /// program itself, never for a test in-process.
  bool release_output = false;
};

/// What the caller handed a status run beside the logs.
struct StatusInput {
  /// The provider's figures out of the input object.
  OfficialFigures official;
  /// Where readings are kept; none keeps nothing.
  std::optional<std::filesystem::path> readings_dir;
};

/// One status reading without colour decisions or output: the figures of
/// read_status_figures as the line or the JSON object, without a line feed.
/// Errors pass through (QuarsmithPathError when there is no Claude data
/// directory). `source`, when given, learns how the sessions came about;
/// `unreadable` the folders below the data directory that could not be read.
/// With `input` figures, they lead the line (within COLUMNS) and are
/// recorded with the readings, whose warnings go to `notices`. Without
/// `input`, a fresh reading kept in the state folder of `env` leads it,
/// carried forward to now. The line's words are in the language of the
/// setting `language`. With `periods`, the day's and week's tokens are
/// counted; `figures`, when given, receives the figures shown. The logs come
/// from `early` when it listed them.
std::string status_text(const Config& config, const Environment& env, const Clock& clock,
                        const LocalZone& local_zone, bool json, bool color,
                        SummarySource* source = nullptr,
                        std::vector<std::filesystem::path>* unreadable = nullptr,
                        const StatusInput* input = nullptr,
                        std::vector<std::string>* notices = nullptr,
                        const BudgetPeriods* periods = nullptr, StatusFigures* figures = nullptr,
                        EarlyListing* early = nullptr);

/// The status run: loads the settings (settings warnings go to `warnings`,
/// so the status stays one line), prints the status on `console` and gives 0;
/// on any error prints "Error: " with the message's first line and gives 1:
/// on `console` for the line (a status bar shows it), on `warnings` for JSON,
/// whose `console` then gets only {"error": message}. Prints no banner. An
/// input object is read for the provider's figures; whatever it holds, it
/// changes neither the exit status nor whether a line is printed. After
/// the line, the alerts its figures cross are raised (raise_status_alerts);
/// their failures go to the debug log in debug mode.
int run_status(const StatusRequest& request, Console& console, std::ostream& warnings,
               const Environment& env);

}  // namespace quarsmith
