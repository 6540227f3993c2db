#pragma once

#include <string_view>

namespace quarsmith {

/// From now on, Ctrl+C writes `farewell` to standard output and ends the
/// program with status 0 at once, wherever it arrives. Used until a run mode
/// takes over the terminal; nothing needs restoring before that.
void exit_on_interrupt(std::string_view farewell);

/// While the dashboard owns the terminal: Ctrl+C writes `restore` and then
/// `farewell` and ends the program with status 0, at once, even in the middle
/// of a refresh or a sleep. SIGTERM, SIGHUP and crashes write `restore` and
/// then end the program as the signal would have.
void restore_terminal_on_signals(std::string_view restore, std::string_view farewell);

}  // namespace quarsmith
