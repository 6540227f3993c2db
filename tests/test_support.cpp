#include "test_support.h"

#include <date/tz.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "doubles/database_zone.h"

namespace quarsmith::testing {

// Reads a time of the form 2025-06-15T10:00:00, with an optional fraction of a second. `consumed`
// is filled by %n, which sscanf does not count among its results, hence the 6.
UtcTime utc(std::string_view text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, consumed = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) !=
      6) {
    throw std::invalid_argument("bad test time: " + copy);
  }
  long long micros = 0;
  // When the text ends with the seconds, this index is the string's length, where operator[] gives
  // a null character.
  if (copy[static_cast<std::size_t>(consumed)] == '.') {
    std::string fraction = copy.substr(static_cast<std::size_t>(consumed) + 1);
    // Digits are padded or cut to microseconds: "5" becomes "500000" and "1234567" becomes
    // "123456".
    fraction.resize(6, '0');
    micros = std::stoll(fraction);
  }
  using namespace std::chrono;
  const sys_days day{year{y} / month{static_cast<unsigned>(mo)} / d};
  return UtcTime{day} + hours{h} + minutes{mi} + seconds{s} + Microseconds{micros};
}

Session session_with(int hours_ago, double weighted) {
  const Instant start = Instant::from_utc(kNow - std::chrono::hours(hours_ago));
  Session session(start, start);
  // Rounds halves away from zero: a weight of 2.5 gives 12.5 and so 13 tokens.
  const std::int64_t tokens = std::llround(weighted * 5);
  session.add_entry({session.start_time, ModelType::HAIKU_4, {tokens, 0}, {}, {}, {}}, kNow);
  return session;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quarsmith-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may drop permissions inside; give them back so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Each directory is opened up before the increment goes down into it. Symbolic links are left
    // out because permissions() would follow them to a target that may lie outside.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  // The walk yields only what lies below path_, not path_ itself.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// One log line with its line feed. The request id comes from `id` ("m1" gives "r-m1"), so lines
// that share one share both. The texts go in as they are and must need no JSON escaping.
std::string usage_line(const std::string& id, const std::string& timestamp, int input, int output,
                       const std::string& model) {
  return fmt::format(
             R"({{"type":"assistant","message":{{"id":"{}","model":"{}","usage":{{"input_tokens":{},"output_tokens":{}}}}},"requestId":"r-{}","timestamp":"{}"}})",
             id, model, input, output, id, timestamp) +
         "\n";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

namespace {

// A started child with pipes on its three standard streams.
struct Child {
  pid_t pid = -1;
  // The test's ends of the pipes: it writes to `in` and reads from the other two. Whoever calls
  // spawn has to close them.
  int in = -1;
  int out = -1;
  int err = -1;
};

// With `own_group` the program leads a process group of its own below the
// test's, so that job control (a stop by SIGTSTP) works however the tests
// were started: in an orphaned process group the kernel drops such stops.
// With `output_file` standard output goes there instead of into a pipe.
Child spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            bool own_group = false, const char* output_file = nullptr) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_text{QUARSMITH_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // The program's whole environment: nothing of the test's own is passed on. The child only takes
  // pointers into these strings.
  std::vector<std::string> env_text;
  env_text.reserve(env.size());
  for (const auto& [key, value] : env) env_text.push_back(fmt::format("{}={}", key, value));

  const pid_t pid = fork();
  if (pid == 0) {
    if (own_group) setpgid(0, 0);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (output_file != nullptr) {
      // This replaces the pipe on descriptor 1. O_CLOEXEC closes `file` itself at execve, while
      // the copy made by dup2 does not inherit the flag and stays open.
      const int file = open(output_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (file < 0 || dup2(file, 1) < 0) _exit(126);
    }
    // A copy of in_pipe[1] left open here would keep the program's standard input from ever
    // reaching its end.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed. _exit skips the exit handlers and stream buffers copied
    // from the test process.
    _exit(127);
  }
  // As long as the test process held the write ends too, reading the output would never meet its
  // end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // The child may exit before reading its input; a broken pipe is not an error here.
  signal(SIGPIPE, SIG_IGN);
  return Child{pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

// A child's two output pipes, read without letting either fill up.
class OutputPipes {
 public:
  OutputPipes(const Child& child, std::string& out, std::string& err)
      : fds_{{child.out, POLLIN, 0}, {child.err, POLLIN, 0}}, sinks_{&out, &err} {}

  bool open() const { return open_count_ > 0; }

  // Waits up to `timeout_ms` (-1: without limit) and appends what arrived;
  // false when waiting failed.
  bool read_some(int timeout_ms) {
    if (poll(fds_, 2, timeout_ms) < 0) return false;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      // revents is also set on a hang-up without data; the read then gives 0 and the pipe is
      // closed below.
      if (fds_[i].fd < 0 || fds_[i].revents == 0) continue;
      const ssize_t n = read(fds_[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks_[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds_[i].fd);
        // poll passes over negative descriptors, so a finished pipe no longer wakes it.
        fds_[i].fd = -1;
        --open_count_;
      }
    }
    return true;
  }

 private:
  pollfd fds_[2];
  std::string* sinks_[2];
  int open_count_ = 2;
};

// Reads both pipes to their end. When `wait_for` shows up in the output,
// `on_seen` runs once.
template <typename OnSeen>
void drain(Child& child, std::string& out, std::string& err, std::string_view wait_for,
           OnSeen on_seen) {
  OutputPipes pipes(child, out, err);
  // An empty `wait_for` counts as seen, so `on_seen` does not run.
  bool seen = wait_for.empty();
  while (pipes.open() && pipes.read_some(-1)) {
    // All output so far is searched, so a text split between two reads is still found.
    if (!seen && out.find(wait_for) != std::string::npos) {
      seen = true;
      on_seen();
    }
  }
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is told as shells do: SIGKILL, number 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Kills the child with SIGKILL when it is still running `limit` after this
// was made, so that a program waiting for something that never comes fails
// its test instead of stalling the whole run.
class Watchdog {
 public:
  Watchdog(pid_t pid, std::chrono::seconds limit)
      : thread_([pid, limit, done = finished_.get_future()] {
          if (done.wait_for(limit) == std::future_status::timeout) kill(pid, SIGKILL);
        }) {}
  ~Watchdog() {
    // This wakes the thread before its limit; without it the join would wait the limit out.
    finished_.set_value();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  // Declared before thread_, whose initializer takes the future from it.
  std::promise<void> finished_;
  std::thread thread_;
};

// Far beyond any program run of the tests, even under the sanitizers.
constexpr std::chrono::seconds kSignalRunLimit{120};

}  // namespace

ProcessResult run_program(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, const std::string& input) {
  Child child = spawn(args, env);
  if (!input.empty()) {
    [[maybe_unused]] const ssize_t written = write(child.in, input.data(), input.size());
  }
  // Ends the program's input. Were this left until after drain, a program that reads to the end of
  // its input would never finish.
  close(child.in);
  ProcessResult result;
  drain(child, result.output, result.error, "", [] {});
  result.exit_code = wait_for_exit(child.pid);
  return result;
}

ProcessResult run_program_with_output_to(const std::filesystem::path& output,
                                         const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env) {
  Child child = spawn(args, env, false, output.c_str());
  close(child.in);
  ProcessResult result;
  drain(child, result.output, result.error, "", [] {});
  result.exit_code = wait_for_exit(child.pid);
  return result;
}

ProcessResult run_program_and_signal(const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     std::string_view wait_for, int signal_number,
                                     const std::string& input) {
  Child child = spawn(args, env);
  if (!input.empty()) {
    [[maybe_unused]] const ssize_t written = write(child.in, input.data(), input.size());
  }
  ProcessResult result;
  {
    // Its scope ends before wait_for_exit reaps the child, so the pid cannot have passed to
    // another process when the watchdog uses it.
    const Watchdog watchdog(child.pid, kSignalRunLimit);
    drain(child, result.output, result.error, wait_for, [&] { kill(child.pid, signal_number); });
  }
  // Input stays open until the output has ended, so the program cannot be stopping because its
  // input did.
  close(child.in);
  result.exit_code = wait_for_exit(child.pid);
  return result;
}

ProcessResult run_program_with_open_input(const std::vector<std::string>& args,
                                          const std::map<std::string, std::string>& env,
                                          const std::string& input, std::chrono::seconds limit) {
  Child child = spawn(args, env);
  if (!input.empty()) {
    [[maybe_unused]] const ssize_t written = write(child.in, input.data(), input.size());
  }
  ProcessResult result;
  {
    const Watchdog watchdog(child.pid, limit);
    drain(child, result.output, result.error, "", [] {});
  }
  close(child.in);
  result.exit_code = wait_for_exit(child.pid);
  return result;
}

ProcessResult run_program_with_steps(const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     const std::vector<ProgramStep>& steps,
                                     std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  Child child = spawn(args, env, true);
  close(child.in);
  ProcessResult result;
  OutputPipes pipes(child, result.output, result.error);
  std::size_t step = 0;
  // Where the next search begins, as each step must match after the one before. With "ab" awaited
  // twice, the output "abab" matches at 0 and then at 2.
  std::size_t searched_from = 0;
  bool killed = false;
  while (pipes.open()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!killed && left.count() <= 0) {
      kill(child.pid, SIGKILL);
      killed = true;
    }
    // `left` is cut to whole milliseconds, so one is added to wake after the deadline and not just
    // short of it. Once killed, only the end of the pipes is awaited.
    if (!pipes.read_some(killed ? -1 : static_cast<int>(left.count()) + 1)) break;
    while (step < steps.size()) {
      const std::size_t found = result.output.find(steps[step].wait_for, searched_from);
      if (found == std::string::npos) break;
      searched_from = found + steps[step].wait_for.size();
      steps[step++].act(child.pid);
    }
  }
  result.exit_code = wait_for_exit(child.pid);
  return result;
}

ProcessResult run_program_on_terminal(const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& env, int rows,
                                      int columns, const std::vector<TerminalStep>& steps,
                                      std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  std::vector<std::string> argv_text{QUARSMITH_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text;
  env_text.reserve(env.size());
  for (const auto& [key, value] : env) env_text.push_back(fmt::format("{}={}", key, value));
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  int terminal = -1;
  std::fflush(nullptr);
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ProcessResult result;
  std::size_t step = 0;
  std::size_t searched_from = 0;
  bool killed = false;
  char buffer[4096];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!killed && left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
    }
    pollfd fd{terminal, POLLIN, 0};
    if (poll(&fd, 1, killed ? 1000 : static_cast<int>(left.count()) + 1) <= 0) {
      if (killed) break;
      continue;
    }
    // The last writer gone, the controlling side reads EIO.
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
    while (step < steps.size()) {
      const std::size_t found = result.output.find(steps[step].wait_for, searched_from);
      if (found == std::string::npos) break;
      searched_from = found + steps[step].wait_for.size();
      steps[step++].act(pid, terminal);
    }
  }
  result.exit_code = wait_for_exit(pid);
  close(terminal);
  return result;
}

void resize_terminal(int terminal, int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(terminal, TIOCSWINSZ, &size);
}

int run_program_into_closed_pipe(const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env) {
  Child child = spawn(args, env);
  close(child.in);
  close(child.out);  // the reader has gone
  char buffer[4096];
  while (read(child.err, buffer, sizeof buffer) > 0) {
  }
  close(child.err);
  return wait_for_exit(child.pid);
}

void run_program_and_kill(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env,
                          std::chrono::microseconds delay) {
  Child child = spawn(args, env);
  close(child.in);
  // Reading on keeps the program from blocking on full pipes before the kill.
  const auto deadline = std::chrono::steady_clock::now() + delay;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  char buffer[4096];
  bool killed = false;
  int open_count = 2;
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!killed && left.count() <= 0) {
      kill(child.pid, SIGKILL);
      killed = true;
    }
    const long micros = killed ? 100'000 : static_cast<long>(left.count());
    // ppoll takes nanoseconds, fine enough for a delay in microseconds; 1500000 becomes 1 s and
    // 500000000 ns.
    const timespec wait{micros / 1'000'000, (micros % 1'000'000) * 1000};
    if (ppoll(fds, 2, &wait, nullptr) < 0) break;
    for (pollfd& fd : fds) {
      if (fd.fd < 0 || fd.revents == 0) continue;
      if (read(fd.fd, buffer, sizeof buffer) <= 0) {
        close(fd.fd);
        fd.fd = -1;
        --open_count;
      }
    }
  }
  wait_for_exit(child.pid);
}

int with_unwritable_file(const std::filesystem::path& file, const std::function<int()>& body) {
  namespace fs = std::filesystem;
  // Root may write whatever the mode bits say, so clearing them is enough only for other users.
  if (geteuid() != 0) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    return body();
  }
  // The other user must be able to reach the file, so the directories above it are opened,
  // stopping at the temporary directory.
  for (fs::path dir = file.parent_path(); dir != dir.root_path(); dir = dir.parent_path()) {
    if (dir == fs::temp_directory_path()) break;
    fs::permissions(dir, fs::perms::all);
  }
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first, since after setuid the process may no longer change it. 255 is kept
    // for this failure and becomes -1 below, so `body` should return 0 to 254.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(255);
    // `body` runs in a forked copy here: variables it sets do not reach the caller.
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

int as_ordinary_user(const std::filesystem::path& dir, const std::function<int()>& body) {
  namespace fs = std::filesystem;
  const pid_t child = fork();
  if (child == 0) {
    // Only root has rights to give up; any other user runs `body` as is, but still in the child.
    if (geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      std::error_code ignored;
      for (fs::path up = dir.parent_path(); up != up.root_path(); up = up.parent_path()) {
        if (up == fs::temp_directory_path()) break;
        fs::permissions(up, fs::perms::others_exec, fs::perm_options::add, ignored);
      }
      // The tree changes owner so that `body` may write in it; lchown changes a symbolic link
      // itself and not its target.
      if (lchown(dir.c_str(), kNobody, kNobody) != 0) _exit(255);
      for (const auto& item : fs::recursive_directory_iterator(dir, ignored)) {
        if (lchown(item.path().c_str(), kNobody, kNobody) != 0) _exit(255);
      }
      // setuid comes last, because the two calls before it need root's rights.
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(255);
    }
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

std::filesystem::path real_logs_dir() {
  return QUARSMITH_REAL_LOGS;
}

std::filesystem::path fixture_logs_dir() {
  return std::filesystem::path(QUARSMITH_SOURCE_DIR) / "tests/fixtures/logs";
}

const LocalZone& berlin_zone() {
  static const DatabaseZone zone(*date::locate_zone("Europe/Berlin"));
  return zone;
}

namespace {

void set_tz(const std::optional<std::string>& value) {
  if (value) {
    setenv("TZ", value->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // localtime_r need not look at TZ again by itself, so the C library is told to reread it.
  tzset();
}

}  // namespace

ScopedTz::ScopedTz(const std::optional<std::string>& value) {
  // Copied before set_tz, since setenv may invalidate the pointer from getenv.
  if (const char* old = std::getenv("TZ")) old_ = old;
  set_tz(value);
}

ScopedTz::~ScopedTz() {
  set_tz(old_);
}

std::vector<std::string> listed_paths(const std::vector<ListedLog>& logs) {
  std::vector<std::string> paths;
  paths.reserve(logs.size());
  for (const ListedLog& log : logs) paths.push_back(log.path);
  return paths;
}

}  // namespace quarsmith::testing
