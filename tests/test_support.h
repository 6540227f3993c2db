#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/instant.h"
#include "utils/local_zone.h"

namespace quarsmith::testing {

/// "2025-06-15T10:37:12.5" (UTC, fraction optional) as a point in time.
UtcTime utc(std::string_view text);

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
/// The whole content of a file; throws when it cannot be read.
std::string read_file(const std::filesystem::path& path);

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

/// Like run_program, but once standard output contains `wait_for` the program
/// gets `signal_number`; the output is collected to the end.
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
  explicit ScopedTz(std::optional<std::string> value);
  ~ScopedTz();
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace quarsmith::testing
