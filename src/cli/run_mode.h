#pragma once

// How every run starts: a table of the run modes with what each needs before
// its own work (greeting, settings, the passed-over data folder, how an error
// ends it), and the one start-up path that follows it.

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "core/settings/config.h"
#include "ui/console.h"
#include "ui/texts.h"
#include "utils/environment.h"

namespace quarsmith {

/// The run modes, one per row of run_modes().
enum class RunModeKind { STATUS, REPORT, IMPORT, SET_PLAN, EXPORT, DASHBOARD };

/// What a run mode needs before its own work.
struct RunMode {
  RunModeKind kind;
  std::string_view name;
  /// Its output is read by another program (a status line, a report): no
  /// greeting, every warning on standard error, the passed-over data folder
  /// named there, and an error told by its first line (as JSON with --json).
  bool for_programs = false;
  /// Names a CLAUDE_DATA_PATH passed over for other folders before its work.
  bool names_passed_over_folder = false;
  /// The JSON object the assistant hands a status-line command on standard
  /// input is read first.
  bool reads_input_object = false;
  /// Its file matters more than its messages: a reader that went away early
  /// (`| head -1`) must not end the run.
  bool survives_closed_output = false;
  /// The banner (unless --no-logo) and the interrupt message.
  bool greets = false;
  /// Looks the log folders up before its work and stops with the tip when
  /// there are none.
  bool needs_log_folders = false;
  /// Asks for the plan when the settings name none.
  bool asks_for_plan = false;
};

/// Every run mode, as ninja lists its tools.
const std::vector<RunMode>& run_modes();
/// The row of `kind`.
const RunMode& run_mode(RunModeKind kind);

/// What the start of a run takes from the command line.
struct RunStart {
  std::optional<std::filesystem::path> config;
  /// An error as {"error": ...} on standard output (for_programs modes).
  bool json = false;
  /// Adds the trace to an error.
  bool debug = false;
  /// Leaves out the banner.
  bool no_logo = false;
  /// Where the interrupt message goes: the descriptor of the console's stream.
  int console_fd = 1;
  /// A place the run is held in (the demo's folder): handed the loading and
  /// the work, it calls them once with its environment and settings file.
  using Place = std::function<int(const Environment& env,
                                  const std::optional<std::filesystem::path>& config)>;
  std::function<int(const Place&)> within;
};

/// The one start-up path: greets as `mode` says, loads the settings (their
/// warnings to the console's stream, or to `warnings` for_programs; the
/// settings folder's own warning always to `warnings`), names a passed-over
/// data folder for_programs, and runs `work` on the settings and the
/// environment of the run (`start.within`'s when given); an error ends the
/// run with status 1, told as the mode tells it.
int start_run(const RunMode& mode, const RunStart& start, Console& console, std::ostream& warnings,
              const Environment& env, const std::function<int(Config&, const Environment&)>& work);

/// The settings of `config` (the default file when absent); their warnings
/// (warn_about_unknown_plan's included) go to `warnings`, the settings
/// folder's to `folder_warnings`.
Config load_run_mode_config(const std::optional<std::filesystem::path>& config,
                            const Environment& env, std::ostream& warnings,
                            std::ostream& folder_warnings);

/// Names on `warnings` a claude_plan setting that names none of the plans,
/// which plan detection passes over for CLAUDE_PLAN or the usage.
void warn_about_unknown_plan(const Config& config, std::ostream& warnings);

/// The language of a run: `option` (--lang) when given, else the setting
/// `language` (one that names no language, which loading warned about,
/// gives German).
Language chosen_language(const std::optional<std::string>& option, const Config& config,
                         const Environment& env);

/// Names on `warnings` a CLAUDE_DATA_PATH passed over for other folders;
/// silent when no folder exists, which the run reports itself.
void warn_about_passed_over_data_path(const Environment& env, std::ostream& warnings);

/// Reports `error` by its first line and returns the exit status 1. With
/// `json`, standard output gets {"error": ...} and `warnings` the words, so
/// that a JSON reader never meets prose; `debug` adds the trace.
int report_run_mode_error(const std::exception& error, bool json, bool debug, Console& console,
                          std::ostream& warnings);

}  // namespace quarsmith
