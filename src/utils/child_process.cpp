#include "utils/child_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace quarsmith {

namespace {

bool is_executable_file(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(file.c_str(), X_OK) == 0;
}

std::optional<std::string> path_of(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    if (entry.starts_with("PATH=")) return entry.substr(5);
  }
  return std::nullopt;
}

// What a child's end means, or nothing when it did well.
std::optional<std::string> failure_of(int status, std::string_view label) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return fmt::format("{}: exited with status {}", label, WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return fmt::format("{}: ended by signal {}", label, WTERMSIG(status));
  return fmt::format("{}: ended oddly", label);
}

// A nap while waiting for children: short beside any limit, long beside a
// system call.
constexpr std::chrono::milliseconds kWaitNap{10};

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  const std::optional<std::string>& path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    if (is_executable_file(std::filesystem::path(name))) return std::filesystem::path(name);
    return std::nullopt;
  }
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty entry would mean the working folder: never searched.
    if (!dir.empty() && dir.front() == '/') {
      const std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) out.emplace_back(text);
  }
  for (const auto& [key, value] : extra) out.push_back(std::string(key).append("=").append(value));
  return out;
}

ChildProcesses::~ChildProcesses() {
  for (const Child& child : children_) {
    ::kill(-child.pid, SIGKILL);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::optional<std::string> ChildProcesses::start(const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& environment,
                                                 std::chrono::milliseconds limit,
                                                 std::string label) {
  if (argv.empty()) return label + ": no program given";
  const std::optional<std::filesystem::path> program =
      find_program(argv.front(), path_of(environment));
  if (!program) return fmt::format("{}: {} not found", label, argv.front());

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                     fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // A group of its own: killed with whatever it started, and out of reach
  // of the terminal's Ctrl+C, which is ours to handle.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGTSTP})
    sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int error =
      posix_spawn(&pid, program->c_str(), &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0)
    return fmt::format("{}: cannot start {}: {}", label, argv.front(), std::strerror(error));
  children_.push_back({pid, std::chrono::steady_clock::now() + limit, limit, std::move(label)});
  return std::nullopt;
}

std::vector<std::string> ChildProcesses::poll() {
  std::vector<std::string> failures;
  const SteadyTime now = std::chrono::steady_clock::now();
  std::erase_if(children_, [&](const Child& child) {
    int status = 0;
    pid_t ended = ::waitpid(child.pid, &status, WNOHANG);
    if (ended == 0 && now >= child.deadline) {
      ::kill(-child.pid, SIGKILL);
      while ((ended = ::waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
      }
      failures.push_back(fmt::format("{}: killed after {} ms", child.label, child.limit.count()));
      return true;
    }
    if (ended == 0) return false;
    if (ended < 0) return errno != EINTR;  // reaped elsewhere: nothing to wait for
    if (std::optional<std::string> failure = failure_of(status, child.label))
      failures.push_back(std::move(*failure));
    return true;
  });
  return failures;
}

std::vector<std::string> ChildProcesses::wait_all() {
  std::vector<std::string> failures;
  while (true) {
    std::vector<std::string> more = poll();
    failures.insert(failures.end(), more.begin(), more.end());
    if (children_.empty()) return failures;
    std::this_thread::sleep_for(kWaitNap);
  }
}

}  // namespace quarsmith
