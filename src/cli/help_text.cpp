#include "cli/help_text.h"

#include <fmt/format.h>

namespace quarsmith {

namespace {

// Written by hand, so that every line keeps within 80 columns and the options
// stand in the groups a reader looks for; the man page says the rest.
constexpr std::string_view kHelp =
    R"(🐺 Quarsmith Claude Monitor: how much of your Claude plan's five-hour token
allowance you have burnt, live in the terminal, from the assistant's logs.

Usage: quarsmith-monitor [OPTIONS]
Without a run mode: the live dashboard, redrawn until Ctrl+C.

Run modes:
  --status               print a one-line usage status and exit
  --status-json          the same figures as one JSON object
  --report PERIOD        print a usage report and exit: daily, weekly (ISO
                         weeks), monthly or windows (five-hour windows)
  -e, --export FILE      write every session to FILE: CSV or JSON by its
                         ending, else the settings' format; - is standard output
  --set-plan PLAN        save your Claude plan: pro, max5 or max20
  --import PATH          merge another machine's history archive, or a copy of
                         its log folder, into this one's history and exit
  --demo                 the dashboard on generated logs of a running session
  -h, --help             print this help and exit
  -V, --version          print the version and exit

Display:
  -r, --refresh SECONDS  seconds between two screens (default: 3)
  --theme NAME           cyberpunk, matrix or minimal (default: cyberpunk)
  --lang LANG            de or en (default: the setting language, else de)
  --compact              at most the compact layout, even on a tall terminal
  --no-logo              skip the start-up logo and splash
  --debug                name the log folders, trace errors, write a debug log
  --budget TOKENS        a daily token budget: an alert when the day passes it
  --alert-test           raise a test alert through every channel of this run

Reports:
  --since YYYY-MM-DD     first local day of a report
  --until YYYY-MM-DD     last local day of a report
  --by-model             a line per model under each period
  --by-project           a line per project (working folder) under each period
  --by-machine           a line per machine the records were read on
  --json                 the report, or the status, as JSON

History:
  --history              with --export: add what the history archive keeps
  --machine NAME         with --import of a log folder: whose records they are

Files and environment:
  -c, --config FILE      the settings file to use (default:
                         $XDG_CONFIG_HOME/quarsmith-monitor/config.toml)
  CLAUDE_DATA_PATH       the folder of the assistant's logs, tried first
  CLAUDE_CONFIG_DIR      the assistant's folders, comma-separated
  CLAUDE_PLAN            the plan when the settings name none
  LC_ALL, LANG           the language when the setting language is "auto"
  NO_COLOR, FORCE_COLOR  no colour at all; colour even without a terminal
  COLUMNS, LINES         the screen's size instead of the terminal's
  TZ                     the zone of the times shown

Examples:
  quarsmith-monitor --lang en --demo
  quarsmith-monitor --refresh 5 --theme matrix
  quarsmith-monitor --report daily --since 2025-06-01

Everything else, settings included: man quarsmith-monitor
)";

}  // namespace

std::string help_text(std::string_view web_address) {
  return fmt::format("{}More tools and updates: {}\n", kHelp, web_address);
}

std::string usage_error_line(std::string_view problem) {
  return fmt::format("quarsmith-monitor: {} (see --help)\n", problem);
}

}  // namespace quarsmith
