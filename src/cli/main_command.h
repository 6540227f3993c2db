#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "ui/console.h"
#include "utils/environment.h"

namespace quarsmith {

inline constexpr std::string_view VERSION = QUARSMITH_VERSION;
inline constexpr std::string_view WEBSITE = QUARSMITH_WEBSITE;
/// The assistant product's name as its web address, used in hints.
inline constexpr std::string_view CLAUDE_PRODUCT = "claude.ai/code";

/// The command line after parsing.
struct Options {
  std::optional<std::int64_t> refresh;  ///< none: the settings' refresh_rate
  std::optional<std::filesystem::path> config;
  std::optional<std::string> theme;  ///< none: the settings' theme
  std::optional<std::int64_t> budget;
  std::optional<std::filesystem::path> export_path;
  bool compact = false;
  bool no_logo = false;
  bool debug = false;
  std::optional<std::string> set_plan;               ///< lower case
  bool status = false;                               ///< print the one-line status and stop
  bool status_json = false;                          ///< the same as one JSON object
  std::optional<std::string> report;                 ///< daily, weekly, monthly or windows
  std::optional<std::string> since;                  ///< first local day of a report
  std::optional<std::string> until;                  ///< last local day of a report
  bool by_model = false;                             ///< a report's lines per model
  bool by_project = false;                           ///< a report's lines per project
  bool by_machine = false;                           ///< a report's lines per machine
  bool json = false;                                 ///< a report, or the status, as JSON
  bool alert_test = false;                           ///< raise a test alert through every channel
  std::optional<std::string> lang;                   ///< "de" or "en"
  bool demo = false;                                 ///< the dashboard on generated logs
  std::optional<std::filesystem::path> import_path;  ///< an archive or log folder to merge
  std::optional<std::string> machine;                ///< the machine of an imported log folder
  bool history = false;                              ///< an export with the archive's records
};

class Config;

/// Copies the command-line overrides into the in-memory settings: an option
/// given wins over the file whatever its value, even the default's.
void apply_overrides(const Options& options, Config& config);

/// Runs the whole program for `argv` and gives its exit status. Prints
/// through `console`; the settings store's warnings go to the console's stream.
int run_main(int argc, const char* const* argv, Console& console, const Environment& env);

}  // namespace quarsmith
