#pragma once

// Runs of the built program as a status bar or a user starts it, timed from
// the start of the process: a benchmark of the program as a whole, start-up
// and all, where the other benchmarks time the pipeline in-process.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quarsmith::bench {

/// The program, its arguments and the whole environment it gets (nothing
/// else is passed on, so the caller's settings and colours stay out).
struct ProgramCall {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  /// Written to standard input, which then ends; empty gives /dev/null.
  std::string input;
};

/// One finished run.
struct ProgramRun {
  int exit_code = -1;       ///< exit status, or 128 + signal number
  std::string output;       ///< standard output
  std::string error;        ///< standard error
  double milliseconds = 0;  ///< wall time from before the start to the end
  /// Processor time (user and system) the program took: on a loaded machine
  /// the steadier figure, as waiting for a core adds only to the wall time.
  double cpu_milliseconds = 0;
  /// The largest resident set the program reached, in MiB.
  double peak_mib = 0;
};

/// The middle of `values` (the mean of the middle two for an even count).
double median(std::vector<double> values);

/// Every run of one step, its wall and processor times.
struct Timings {
  std::vector<double> wall, cpu;
  void add(const ProgramRun& run) {
    wall.push_back(run.milliseconds);
    cpu.push_back(run.cpu_milliseconds);
  }
};

/// Runs `call` with standard input from /dev/null (or a pipe holding its
/// input) and standard output and error into pipes, as a status bar runs it,
/// and waits for its end.
ProgramRun run_on_pipes(const ProgramCall& call);

/// Where the first complete dashboard frame in `screen` ends (just after the
/// colour reset that closes its bottom line; no line feed follows a frame), or
/// npos while it is incomplete. A frame
/// starts with a home-and-clear after the switch to the alternate screen and
/// ends with the line holding the terminal size, or with the line that says
/// there is no session.
std::size_t first_frame_end(std::string_view screen);

/// Starts `call` on a pseudo-terminal of `rows` x `columns`, waits for the
/// first complete frame, ends the program with SIGTERM and reaps it.
/// `milliseconds` is the time until the frame's bottom line arrived;
/// `output` is everything read. Throws when no frame comes within `limit`.
ProgramRun first_frame_on_terminal(const ProgramCall& call, int rows, int columns,
                                   std::chrono::seconds limit);

/// What a dashboard did over a stretch of its steady running.
struct DashboardWindow {
  double seconds = 0;
  /// Processor time its threads took in the stretch.
  double cpu_milliseconds = 0;
  /// Its resident set at the end of the stretch, in MiB.
  double resident_mib = 0;
  /// The largest resident set it reached from its start, in MiB.
  double peak_mib = 0;
};

/// Starts `call` on a pseudo-terminal as first_frame_on_terminal does, waits
/// for the first frame and `settle` more, then measures a stretch of
/// `window`, calling `every_refresh` each `refresh` meanwhile (to append
/// lines, say); ends the program with SIGTERM.
DashboardWindow dashboard_window(const ProgramCall& call, int rows, int columns,
                                 std::chrono::seconds settle, std::chrono::seconds window,
                                 std::chrono::milliseconds refresh,
                                 const std::function<void()>& every_refresh);

}  // namespace quarsmith::bench
