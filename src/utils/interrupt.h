#pragma once

#include <chrono>
#include <string_view>

namespace quarsmith {

#if defined(__SANITIZE_ADDRESS__)
#define QUARSMITH_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARSMITH_LEAK_CHECKED 1
#endif
#endif

/// Whether Ctrl+C on the dashboard only asks it to end (interrupt_requested)
/// rather than ending the program in the signal handler: so in a build under
/// the address sanitizer, whose leak check runs only when the program ends
/// through its normal return.
#ifdef QUARSMITH_LEAK_CHECKED
inline constexpr bool INTERRUPT_RETURNS = true;
#else
inline constexpr bool INTERRUPT_RETURNS = false;
#endif

/// From now on, Ctrl+C writes `farewell` to the file descriptor `fd`
/// (standard output unless a run writes a document there) and ends the
/// program with status 0 at once, wherever it arrives. Used until a run mode
/// takes over the terminal; nothing needs restoring before that.
void exit_on_interrupt(std::string_view farewell, int fd = 1);

/// While the dashboard owns the terminal: Ctrl+C writes `restore` and then
/// `farewell` and ends the program with status 0, at once, even in the middle
/// of a refresh or a sleep (with INTERRUPT_RETURNS it only sets
/// interrupt_requested, and the dashboard ends its own way). SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
/// SIGUSR2, SIGALRM and crashes write `restore` and then end the program as the signal would have.
/// Ctrl+Z (SIGTSTP) writes `restore` and stops the program; when it is continued it writes `resume`
/// and asks for a redraw (redraw_requested). A change of the terminal's size (SIGWINCH) is noted
/// for resize_requested; nothing else is interrupted by it but a sleep.
void restore_terminal_on_signals(std::string_view restore, std::string_view farewell,
                                 std::string_view resume);

/// Whether Ctrl+C has asked the dashboard to end; only with INTERRUPT_RETURNS.
bool interrupt_requested();

/// Whether the program was continued after a stop since the last call; the
/// screen it left behind is gone then and must be drawn again.
bool redraw_requested();

/// Whether the terminal changed its size since the last call.
bool resize_requested();
/// Whether a resize waits for resize_requested, which it leaves waiting.
bool resize_pending();

/// Sleeps for `length`, less when a signal handler runs; a resize that waits
/// (resize_pending), or comes at any moment up to the sleep, ends it at once
/// and is never slept through. Gives true when the whole length was slept.
bool sleep_unless_signalled(std::chrono::nanoseconds length);

/// From now on until forget_file_on_termination: Ctrl+C, SIGTERM and SIGHUP
/// remove the file at `path` before the program ends, so an unfinished
/// temporary file is not left behind. One file at a time; a longer path than
/// the system allows is not registered.
void remove_file_on_termination(std::string_view path);
/// Ends what remove_file_on_termination started.
void forget_file_on_termination();

/// Writing to a closed pipe gives an error instead of ending the program, so
/// `quarsmith-monitor --export out.json | head -1` still writes its file.
void survive_closed_output();

}  // namespace quarsmith
