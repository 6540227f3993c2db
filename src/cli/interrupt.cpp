#include "cli/interrupt.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>

namespace quarsmith {

namespace {

// The only process-wide state: a signal handler can reach nothing else.
std::array<char, 256> g_farewell{};
std::size_t g_farewell_length = 0;

extern "C" void write_farewell_and_exit(int /*signal*/) {
  // Only async-signal-safe calls here.
  [[maybe_unused]] const ssize_t written =
      ::write(STDOUT_FILENO, g_farewell.data(), g_farewell_length);
  ::_exit(0);
}

}  // namespace

void exit_on_interrupt(std::string_view farewell) {
  g_farewell_length = std::min(farewell.size(), g_farewell.size());
  std::memcpy(g_farewell.data(), farewell.data(), g_farewell_length);
  struct sigaction action {};
  action.sa_handler = write_farewell_and_exit;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace quarsmith
