#pragma once

// Runs of the built program as a status bar or a user starts it, timed from
// the start of the process: a benchmark of the program as a whole, start-up
// and all, where the other benchmarks time the pipeline in-process.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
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

/// Prints `problem` and the usage line of a figures tool: "usage: PROGRAM
/// BUILD_DIR SCRATCH_DIR" followed by `usage_options`.
void print_usage(std::string_view problem, std::string_view program,
                 std::string_view usage_options);

/// Prints why `tool` failed while it measured.
void print_failure(std::string_view tool, std::string_view problem);

/// The main of a figures tool whose `Options` begin with `build_dir` and
/// `scratch`, the two folders its command line starts with. `parse` reads the
/// options from argv[3] on into `options` and throws std::invalid_argument on a
/// bad one, which prints the usage and gives 2; then `measure` runs, and an
/// exception from it is printed under the name `tool` and gives 1.
template <class Options>
int figures_tool_main(int argc, char** argv, std::string_view tool, std::string_view usage_options,
                      const std::function<void(Options&, int, char**)>& parse,
                      const std::function<void(const Options&)>& measure) {
  Options options;
  try {
    if (argc < 3) throw std::invalid_argument("two folders needed");
    options.build_dir = std::filesystem::absolute(argv[1]);
    options.scratch = std::filesystem::absolute(argv[2]);
    parse(options, argc, argv);
  } catch (const std::invalid_argument& error) {
    print_usage(error.what(), argv[0], usage_options);
    return 2;
  }
  try {
    measure(options);
    return 0;
  } catch (const std::exception& error) {
    print_failure(tool, error.what());
    return 1;
  }
}

}  // namespace quarsmith::bench
