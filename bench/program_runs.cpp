#include "program_runs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ui/ansi.h"

namespace quarsmith::bench {

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// argv and envp built before the fork: the child may only exec.
class ExecArguments {
 public:
  explicit ExecArguments(const ProgramCall& call) {
    args_.push_back(call.program.string());
    args_.insert(args_.end(), call.args.begin(), call.args.end());
    for (const auto& [name, value] : call.env)
      env_.push_back(std::string(name).append("=").append(value));
    // Pointers are taken only once both string vectors are full, because growth could move the
    // strings. They point into this object, so it must outlive the exec call and not be copied.
    for (std::string& arg : args_) argv_.push_back(arg.data());
    argv_.push_back(nullptr);
    for (std::string& variable : env_) envp_.push_back(variable.data());
    envp_.push_back(nullptr);
  }
  const char* program() const { return args_.front().c_str(); }
  char** argv() { return argv_.data(); }
  char** envp() { return envp_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

winsize terminal_size(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  return size;
}

// Forks with the child on a new pseudo-terminal of `size` and execs the
// program there; `terminal` receives the parent's side. Callers flush their
// own output first, so that the child does not write it a second time.
pid_t start_on_terminal(ExecArguments& exec, const winsize& size, int& terminal) {
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    execve(exec.program(), exec.argv(), exec.envp());
    _exit(127);
  }
  return pid;
}

// A program ended by SIGTERM (15) gives 143, as a shell would report it.
int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void reap(pid_t pid, ProgramRun& run) {
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  run.exit_code = exit_code(status);
  const auto milliseconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0;
  };
  run.cpu_milliseconds = milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime);
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The processor time all live threads of `pid` took, in nanoseconds.
double cpu_nanoseconds(pid_t pid) {
  double total = 0;
  const std::filesystem::path tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "schedstat");
    double ran = 0;
    if (in >> ran) total += ran;
  }
  return total;
}

// A line of /proc/PID/status such as "VmRSS:", in MiB.
double status_mib(pid_t pid, std::string_view field) {
  std::ifstream in(std::filesystem::path("/proc") / std::to_string(pid) / "status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::strtod(line.c_str() + field.size(), nullptr) / 1024.0;
  }
  return 0;
}

// Reads whatever `fd` has into `out`; false at its end (a pseudo-terminal
// whose other side has closed reports EIO instead of 0).
bool read_some(int fd, std::string& out) {
  char buffer[65536];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got > 0) {
    out.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  // An interrupted read adds nothing but leaves the stream open; any other failure counts as its
  // end.
  return got < 0 && errno == EINTR;
}

void make_pipe(int fds[2]) {
  // Close-on-exec keeps the spare pipe ends out of the started program. The copies dup2 makes on
  // 0, 1 and 2 do not inherit the flag and stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

// Sorts its own copy; `values` must not be empty. For 4, 1, 3, 2 the result is (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

ProgramRun run_on_pipes(const ProgramCall& call) {
  ExecArguments exec(call);
  int out[2], err[2];
  make_pipe(out);
  make_pipe(err);
  int in = -1;
  if (!call.input.empty()) {
    // An object fits the pipe's buffer: written before the start, it waits
    // there as the assistant's would.
    int input[2];
    make_pipe(input);
    if (write(input[1], call.input.data(), call.input.size()) !=
        static_cast<ssize_t>(call.input.size())) {
      throw std::runtime_error("the input does not fit the pipe");
    }
    // With the last write end closed, the program reads the input and then meets end of file.
    close(input[1]);
    in = input[0];
  }
  std::fflush(nullptr);
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = in >= 0 ? in : open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    execve(exec.program(), exec.argv(), exec.envp());
    _exit(127);
  }
  // The parent's write ends must go, or the loop below would wait forever for an end of file after
  // the program has exited.
  close(out[1]);
  close(err[1]);
  if (in >= 0) close(in);
  ProgramRun run;
  // Both pipes are watched at once: draining one to its end first could leave the program blocked
  // on the other when that is full.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.output, &run.error};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!read_some(fds[i].fd, *sinks[i])) {
        close(fds[i].fd);
        // poll ignores entries with a negative descriptor, so a finished pipe no longer wakes the
        // loop.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  // Reaped before the clock is read, so the wall time covers the program's exit too.
  reap(pid, run);
  run.milliseconds = milliseconds_since(start);
  return run;
}

std::size_t first_frame_end(std::string_view screen) {
  const std::size_t screen_on = screen.find(ALT_SCREEN_ON);
  if (screen_on == std::string_view::npos) return std::string_view::npos;
  const std::string frame_start = std::string(CURSOR_HOME) + CLEAR_SCREEN + CURSOR_HOME;
  const std::size_t start = screen.find(frame_start, screen_on);
  if (start == std::string_view::npos) return std::string_view::npos;
  for (const char* bottom : {"| Term: ", "KEINE AKTIVE SESSION", "NO ACTIVE SESSION"}) {
    const std::size_t found = screen.find(bottom, start);
    if (found == std::string_view::npos) continue;
    const std::size_t reset = screen.find(RESET, found);
    if (reset != std::string_view::npos) return reset + std::string_view(RESET).size();
  }
  return std::string_view::npos;
}

ProgramRun first_frame_on_terminal(const ProgramCall& call, int rows, int columns,
                                   std::chrono::seconds limit) {
  ExecArguments exec(call);
  const winsize size = terminal_size(rows, columns);
  int terminal = -1;
  std::fflush(nullptr);
  const Clock::time_point start = Clock::now();
  const pid_t pid = start_on_terminal(exec, size, terminal);
  ProgramRun run;
  bool open = true;
  while (open && first_frame_end(run.output) == std::string_view::npos) {
    const auto left = limit - (Clock::now() - start);
    if (left <= Clock::duration::zero()) break;
    pollfd fd{terminal, POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    if (poll(&fd, 1, static_cast<int>(wait)) > 0) open = read_some(terminal, run.output);
  }
  run.milliseconds = milliseconds_since(start);
  const bool framed = first_frame_end(run.output) != std::string_view::npos;
  kill(pid, SIGTERM);
  // The goodbye lines must find a reader, or the program would block on a
  // full terminal instead of ending.
  while (open) {
    pollfd fd{terminal, POLLIN, 0};
    if (poll(&fd, 1, 5000) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    open = read_some(terminal, run.output);
  }
  reap(pid, run);
  close(terminal);
  if (!framed) {
    throw std::runtime_error("no complete frame within the time limit; the program wrote:\n" +
                             run.output.substr(0, 2000));
  }
  return run;
}

DashboardWindow dashboard_window(const ProgramCall& call, int rows, int columns,
                                 std::chrono::seconds settle, std::chrono::seconds window,
                                 std::chrono::milliseconds refresh,
                                 const std::function<void()>& every_refresh) {
  ExecArguments exec(call);
  const winsize size = terminal_size(rows, columns);
  int terminal = -1;
  std::fflush(nullptr);
  const pid_t pid = start_on_terminal(exec, size, terminal);
  std::string screen;
  bool open = true;
  // Reads what the program writes until `until`, so that it never blocks on
  // a full terminal.
  const auto drain = [&](Clock::time_point until) {
    while (open) {
      const auto left = until - Clock::now();
      if (left <= Clock::duration::zero()) return;
      pollfd fd{terminal, POLLIN, 0};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
      if (poll(&fd, 1, static_cast<int>(wait)) > 0) open = read_some(terminal, screen);
      // Only the tail matters once the first frame is in.
      if (screen.size() > (1 << 20) && first_frame_end(screen) != std::string_view::npos) {
        screen.erase(0, screen.size() - 4096);
      }
    }
  };
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(600);
  while (open && first_frame_end(screen) == std::string_view::npos && Clock::now() < limit) {
    drain(Clock::now() + std::chrono::milliseconds(50));
  }
  drain(Clock::now() + settle);
  DashboardWindow result;
  const double cpu_before = cpu_nanoseconds(pid);
  const Clock::time_point start = Clock::now();
  for (Clock::time_point next = start + refresh; next <= start + window; next += refresh) {
    drain(next);
    every_refresh();
  }
  drain(start + window);
  result.cpu_milliseconds = (cpu_nanoseconds(pid) - cpu_before) / 1e6;
  result.seconds = milliseconds_since(start) / 1000.0;
  result.resident_mib = status_mib(pid, "VmRSS:");
  result.peak_mib = status_mib(pid, "VmHWM:");
  kill(pid, SIGTERM);
  drain(Clock::now() + std::chrono::seconds(5));
  if (open) kill(pid, SIGKILL);
  ProgramRun run;
  reap(pid, run);
  close(terminal);
  return result;
}

void print_usage(std::string_view problem, std::string_view program,
                 std::string_view usage_options) {
  fmt::print(stderr, "{}\nusage: {} BUILD_DIR SCRATCH_DIR {}\n", problem, program, usage_options);
}

void print_failure(std::string_view tool, std::string_view problem) {
  fmt::print(stderr, "{}: {}\n", tool, problem);
}

}  // namespace quarsmith::bench
