#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/sessions/report.h"
#include "core/settings/config.h"
#include "ui/console.h"
#include "utils/clock.h"
#include "utils/environment.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// What the command line asks of a report run.
struct ReportRequest {
  ReportPeriod period = ReportPeriod::DAILY;
  /// `--since` and `--until` as given; checked by the run.
  std::optional<std::string> since;
  std::optional<std::string> until;
  /// A line per model under each period.
  bool by_model = false;
  /// A line per project under each period (with by_model, its models under
  /// each project).
  bool by_project = false;
  /// A line per machine the records were read on under each period (with
  /// by_model, its models under each machine); not with by_project.
  bool by_machine = false;
  /// One JSON document instead of the table.
  bool json = false;
  std::optional<std::filesystem::path> config;
  /// Adds the trace to an error.
  bool debug = false;
};

/// What a report's reading pass met beside the figures.
struct ReportReading {
  /// Log lines refused and files that failed, as the reader counts them.
  std::int64_t errors = 0;
  /// Folders below the data directory that could not be read.
  std::vector<std::filesystem::path> unreadable;
  /// What the history archive had to say.
  std::vector<std::string> notices;
  /// Responses in the report whose model had no known price.
  std::int64_t unpriced_responses = 0;
  /// What the settings file's [prices] table was warned about.
  std::string price_warnings;
};

/// One report without output: reads every log through the store, as the
/// export does, counts each response once at the prices of `config`'s
/// [prices] over the built-in ones, sums as `request` asks and gives the table (fitted to
/// `columns`, coloured with `color`) or the JSON document, ending with a
/// line feed. Windows are found and the running one told by `clock`; days
/// are those of `local_zone`. Errors pass through (std::invalid_argument for
/// a bad range, QuarsmithPathError without a data directory).
std::string report_text(const ReportRequest& request, const Config& config, const Environment& env,
                        const Clock& clock, const LocalZone& local_zone, int columns, bool color,
                        ReportReading* reading = nullptr);

/// The report run: loads the settings (warnings to `warnings`), prints the
/// report on `console` and gives 0; notes about refused lines, unreadable
/// folders, bad [prices] entries and responses without a known price go to
/// `warnings`. On any error prints "Error: " with the
/// message's first line and gives 1, as the status run does: on `console`
/// for the table; on `warnings` for JSON, whose `console` then gets only
/// {"error": message}. Prints no banner and never reads input.
int run_report(const ReportRequest& request, Console& console, std::ostream& warnings,
               const Environment& env);

}  // namespace quarsmith
