#include "utils/interrupt.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>

namespace quarsmith {

namespace {

// A fixed text a signal handler can write without allocating.
struct SignalText {
  std::array<char, 512> bytes{};
  std::size_t length = 0;

  void set(std::string_view text) {
    length = std::min(text.size(), bytes.size());
    std::memcpy(bytes.data(), text.data(), length);
  }
  void write() const {
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), length);
  }
};

// The only process-wide state: a signal handler can reach nothing else.
SignalText g_restore;
SignalText g_farewell;

// Only async-signal-safe calls in the handlers.
extern "C" void on_interrupt(int /*signal*/) {
  g_restore.write();
  g_farewell.write();
  ::_exit(0);
}

extern "C" void on_fatal(int signal_number) {
  g_restore.write();
  std::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void exit_on_interrupt(std::string_view farewell) {
  g_restore.set("");
  g_farewell.set(farewell);
  install(SIGINT, on_interrupt);
}

void restore_terminal_on_signals(std::string_view restore, std::string_view farewell) {
  g_restore.set(restore);
  g_farewell.set(farewell);
  install(SIGINT, on_interrupt);
  for (const int fatal : {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL}) {
    install(fatal, on_fatal);
  }
}

}  // namespace quarsmith
