#pragma once

// Short-lived helper programs (a desktop notifier, the user's alert
// command): started without a shell from an argument vector, with nothing of
// our terminal, and never left running past their time or as zombies.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarsmith {

/// The program `name` as the search list `path` (PATH's value) finds it: a
/// regular file we may execute. A name with a slash is taken as it is.
/// Nothing when none is found.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  const std::optional<std::string>& path);

/// This process's environment ("NAME=value" each) with `extra` put in,
/// replacing variables of the same name.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& extra);

/// Helper programs started by this run, each in a process group of its own
/// with standard input, output and error on /dev/null (so nothing of theirs
/// reaches the screen and a status bar's pipe closes with our end).
class ChildProcesses {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  ChildProcesses() = default;
  ChildProcesses(const ChildProcesses&) = delete;
  ChildProcesses& operator=(const ChildProcesses&) = delete;
  /// Kills and reaps every one still running.
  ~ChildProcesses();

  /// Starts `argv` (argv[0] found on the PATH of `environment` when it has
  /// no slash) with exactly `environment`; it is killed, with its process
  /// group, when it still runs `limit` after now. `label` names it in
  /// failures. Gives why it could not be started, or nothing.
  std::optional<std::string> start(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& environment,
                                   std::chrono::milliseconds limit, std::string label);

  /// Reaps those that have ended and kills those past their limit, never
  /// waiting: one line for each that failed (exit status other than 0, a
  /// signal, killed at its limit).
  std::vector<std::string> poll();

  /// Waits for every one, each at most until its limit, then as poll.
  std::vector<std::string> wait_all();

  /// How many still run.
  std::size_t running() const { return children_.size(); }

 private:
  struct Child {
    pid_t pid;
    SteadyTime deadline;
    std::chrono::milliseconds limit;
    std::string label;
  };
  std::vector<Child> children_;
};

}  // namespace quarsmith
