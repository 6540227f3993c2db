#include "utils/interrupt.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace quarsmith {

namespace {

// A fixed text a signal handler can write without allocating.
struct SignalText {
  std::array<char, 512> bytes{};
  std::size_t length = 0;
  int fd = STDOUT_FILENO;

  void set(std::string_view text, int to = STDOUT_FILENO) {
    length = std::min(text.size(), bytes.size());
    std::memcpy(bytes.data(), text.data(), length);
    fd = to;
  }
  void write() const { [[maybe_unused]] const ssize_t written = ::write(fd, bytes.data(), length); }
};

// The only process-wide state: a signal handler can reach nothing else.
SignalText g_restore;
SignalText g_farewell;
SignalText g_resume;
volatile std::sig_atomic_t g_redraw = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_interrupted = 0;
// The file to remove on termination, NUL-terminated; empty when there is none.
std::array<char, PATH_MAX> g_doomed_file{};

void remove_doomed_file() {
  if (g_doomed_file[0] != '\0') ::unlink(g_doomed_file.data());
}

// Only async-signal-safe calls in the handlers.
extern "C" void on_interrupt(int /*signal*/) {
  remove_doomed_file();
  g_restore.write();
  g_farewell.write();
  ::_exit(0);
}

// The leak-checked build's Ctrl+C on the dashboard: the loop sees the flag
// and ends through its normal return, restoring the terminal there.
extern "C" void on_interrupt_request(int /*signal*/) {
  g_interrupted = 1;
}

extern "C" void on_fatal(int signal_number) {
  remove_doomed_file();
  g_restore.write();
  std::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install(int signal_number, void (*handler)(int), int flags = 0) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

extern "C" void on_resize(int /*signal*/) {
  g_resized = 1;
}

// Ctrl+Z: hand the terminal back, then really stop. The stop happens inside
// raise, and SIGCONT lets it return; the kernel drops the stop in an orphaned
// process group, and then raise returns at once. Either way the dashboard's
// screen is taken back and drawn again.
extern "C" void on_stop(int signal_number) {
  const int saved_errno = errno;
  g_restore.write();
  std::signal(signal_number, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(signal_number);
  install(signal_number, on_stop);
  g_resume.write();
  g_redraw = 1;
  errno = saved_errno;
}

// Blocks the signals that touch the doomed file while it changes.
class TerminationBlock {
 public:
  TerminationBlock() {
    sigset_t block;
    sigemptyset(&block);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, signal_number);
    ::sigprocmask(SIG_BLOCK, &block, &saved_);
  }
  ~TerminationBlock() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  TerminationBlock(const TerminationBlock&) = delete;
  TerminationBlock& operator=(const TerminationBlock&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace

void exit_on_interrupt(std::string_view farewell, int fd) {
  g_restore.set("");
  g_farewell.set(farewell, fd);
  install(SIGINT, on_interrupt);
}

void restore_terminal_on_signals(std::string_view restore, std::string_view farewell,
                                 std::string_view resume) {
  g_restore.set(restore);
  g_farewell.set(farewell);
  g_resume.set(resume);
  install(SIGINT, INTERRUPT_RETURNS ? on_interrupt_request : on_interrupt);
  for (const int fatal : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGSEGV, SIGBUS,
                          SIGFPE, SIGABRT, SIGILL}) {
    install(fatal, on_fatal);
  }
  install(SIGTSTP, on_stop);
  // Restarted calls: a write to the terminal half done when the size changes
  // goes on; only a sleep (never restarted) returns early, for the redraw.
  install(SIGWINCH, on_resize, SA_RESTART);
}

bool interrupt_requested() {
  return g_interrupted != 0;
}

bool redraw_requested() {
  if (g_redraw == 0) return false;
  g_redraw = 0;
  return true;
}

bool resize_requested() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

bool resize_pending() {
  return g_resized != 0;
}

bool sleep_unless_signalled(std::chrono::nanoseconds length) {
  // Held back from the look at the flag until the sleep itself takes it, so
  // that none can land in between and be slept through.
  sigset_t resize;
  sigset_t before;
  sigemptyset(&resize);
  sigaddset(&resize, SIGWINCH);
  ::sigprocmask(SIG_BLOCK, &resize, &before);
  bool slept = false;
  if (g_resized == 0) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(length);
    const timespec pause{static_cast<time_t>(whole.count()),
                         static_cast<long>((length - whole).count())};
    sigset_t during = before;
    sigdelset(&during, SIGWINCH);
    slept = ::ppoll(nullptr, 0, &pause, &during) == 0;
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  return slept;
}

void remove_file_on_termination(std::string_view path) {
  const TerminationBlock block;
  if (path.size() >= g_doomed_file.size()) return;
  std::memcpy(g_doomed_file.data(), path.data(), path.size());
  g_doomed_file[path.size()] = '\0';
  // Termination signals nobody handles yet get a handler that removes the
  // file first; ignored ones stay ignored.
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      install(signal_number, on_fatal);
    }
  }
}

void forget_file_on_termination() {
  const TerminationBlock block;
  g_doomed_file[0] = '\0';
}

void survive_closed_output() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace quarsmith
