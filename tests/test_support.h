#pragma once

// What the tests share: times, sessions, temporary folders, log lines and
// runs of the built program.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/instant.h"
#include "models/session.h"
#include "utils/local_zone.h"
#include "utils/log_scan.h"

namespace quarsmith::testing {

/// "2025-06-15T10:37:12.5" (UTC, fraction optional) as a point in time.
UtcTime utc(std::string_view text);

/// The "now" of the tests that build sessions by hand.
inline const UtcTime kNow = utc("2025-06-15T12:30:00");

/// A session starting `hours_ago` before kNow whose weighted total is
/// `weighted` (Haiku entries, so fractions are possible: 0.2 per token).
Session session_with(int hours_ago, double weighted);

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

/// Writes `content` to `path`, creating parent directories.
void write_file(const std::filesystem::path& path, std::string_view content);

/// One assistant log line with a usage map, ending in a line feed; the
/// request id is "r-" followed by the message id.
std::string usage_line(const std::string& id, const std::string& timestamp, int input, int output,
                       const std::string& model = "claude-sonnet-4-20250514");
/// The whole content of a file; throws when it cannot be read.
std::string read_file(const std::filesystem::path& path);

/// The paths of a listing, in its order.
std::vector<std::string> listed_paths(const std::vector<ListedLog>& logs);

struct ProcessResult {
  int exit_code = -1;  ///< exit status, or 128 + signal number
  std::string output;  ///< standard output
  std::string error;   ///< standard error
};

/// Runs the built program with `args`, a clean environment made of `env`
/// (nothing inherited), and `input` on standard input (closed afterwards).
ProcessResult run_program(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          const std::string& input = "");

/// Like run_program without input, but with standard output going to the file
/// (or device) `output`, such as /dev/full; `output` of the result stays empty.
ProcessResult run_program_with_output_to(const std::filesystem::path& output,
                                         const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env);

/// Like run_program, but once standard output contains `wait_for` the program
/// gets `signal_number`; the output is collected to the end. A program still
/// running two minutes after its start is killed with SIGKILL (exit code
/// 128 + SIGKILL), so that a hang fails the test instead of stalling it.
ProcessResult run_program_and_signal(const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     std::string_view wait_for, int signal_number,
                                     const std::string& input = "");

/// Like run_program, but standard input stays open, holding `input`, until
/// the program has closed its output, as a status bar may leave it. A program
/// that waits for the end of its input would never finish, so it is killed
/// after `limit` (exit code 128 + SIGKILL).
ProcessResult run_program_with_open_input(const std::vector<std::string>& args,
                                          const std::map<std::string, std::string>& env,
                                          const std::string& input, std::chrono::seconds limit);

/// One step of run_program_with_steps: once standard output holds `wait_for`
/// (after where the previous step's text was found), `act` runs with the
/// program's process id.
struct ProgramStep {
  std::string wait_for;
  std::function<void(pid_t)> act;
};

/// Runs the built program like run_program, in a process group of its own
/// (so that it can be stopped with SIGTSTP), and takes `steps` in order while
/// its output is collected. A program still running `timeout` after its start
/// is killed with SIGKILL, so a hang fails the test instead of stalling it.
ProcessResult run_program_with_steps(const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     const std::vector<ProgramStep>& steps,
                                     std::chrono::milliseconds timeout);

/// One step of run_program_on_terminal: once the terminal shows `wait_for`
/// (after where the previous step's text was found), `act` runs with the
/// program's process id and the terminal's controlling side.
struct TerminalStep {
  std::string wait_for;
  std::function<void(pid_t, int)> act;
};

/// Runs the built program on a pseudo-terminal of `rows` x `columns` of its
/// own, as a user starts it, and takes `steps` in order while what it writes
/// is collected in `output` (standard error included; a terminal turns each
/// line feed into "\r\n"). Ctrl+C is a "\x03" written to the terminal. A
/// program still running `timeout` after its start is killed with SIGKILL.
ProcessResult run_program_on_terminal(const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env, int rows,
                                      int columns, const std::vector<TerminalStep>& steps,
                                      std::chrono::milliseconds timeout);

/// Gives the terminal `terminal` (the controlling side) a new size; the
/// program on it gets SIGWINCH.
void resize_terminal(int terminal, int rows, int columns);

/// Runs the built program with standard output into a pipe nobody reads any
/// more (as after `| head -1` once head has ended); gives its exit status.
int run_program_into_closed_pipe(const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env);

/// Starts the built program with its output discarded, kills it with SIGKILL
/// after `delay` and waits for it to end.
void run_program_and_kill(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          std::chrono::microseconds delay);

/// Makes `file` one the test's user may not write although its directory is
/// writable: as root, a root-owned file that `body` meets as user nobody (the
/// directory is opened to everyone); otherwise, the file is made read-only.
/// Gives body's result, -1 when it could not be run.
int with_unwritable_file(const std::filesystem::path& file, const std::function<int()>& body);

/// Runs `body` in a child process as a user whom file permissions bind, so
/// that a folder at mode 000 really cannot be read: as root, user nobody, who
/// is first given everything below `dir` (and may pass the folders above
/// it); otherwise the test's own user. Gives body's result, -1 when it could
/// not be run.
int as_ordinary_user(const std::filesystem::path& dir, const std::function<int()>& body);

/// Path of the real assistant logs kept beside the project for read-only tests.
/// Only development machines have them: tests on them skip when it is missing.
std::filesystem::path real_logs_dir();

/// Ends the calling test as skipped, with the reason, when the real logs are
/// not beside the project (a lone clone).
#define QUARSMITH_SKIP_WITHOUT_REAL_LOGS()                                              \
  if (!std::filesystem::is_directory(::quarsmith::testing::real_logs_dir()))            \
  GTEST_SKIP() << "no real assistant logs at " << ::quarsmith::testing::real_logs_dir() \
               << " (they sit beside the project on development machines only)"

/// The project's own small log folder (tests/fixtures/logs), present in every
/// checkout.
std::filesystem::path fixture_logs_dir();

/// Europe/Berlin from the time-zone database, as the local zone of tests that
/// compare whole screens or files.
const LocalZone& berlin_zone();

/// Sets `TZ` to `value` (unsets it for nothing) and makes the C library read it;
/// the old value comes back, read again, when the guard goes away.
class ScopedTz {
 public:
  explicit ScopedTz(const std::optional<std::string>& value);
  ~ScopedTz();
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace quarsmith::testing
