#pragma once

// What the command line says about itself: the help, and the one line a
// usage error gets.

#include <string>
#include <string_view>

namespace quarsmith {

/// Widest line of the help, in terminal columns.
inline constexpr int HELP_MAX_COLUMNS = 80;

/// Exit status of a usage error, as command-line tools give it.
inline constexpr int USAGE_ERROR_STATUS = 2;

/// The whole help: the options grouped by run modes, display, reports, files
/// and environment, then examples and the manual page; `web_address` closes it.
std::string help_text(std::string_view web_address);

/// "quarsmith-monitor: {problem} (see --help)" and a line feed.
std::string usage_error_line(std::string_view problem);

}  // namespace quarsmith
