#pragma once

// What the one-shot run modes (the status line, the reports) share: their
// settings, their warning about a passed-over data folder, and how they end
// on an error.

#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>

#include "core/settings/config.h"
#include "ui/console.h"
#include "ui/texts.h"
#include "utils/environment.h"

namespace quarsmith {

/// The settings of `config` (the default file when absent); their warnings
/// (warn_about_unknown_plan's included) go to `warnings`.
Config load_run_mode_config(const std::optional<std::filesystem::path>& config,
                            const Environment& env, std::ostream& warnings);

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
