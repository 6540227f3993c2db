// The logs of `make demo`:
//   demo_logs_tool PROJECTS_DIR                    writes a history ending now
//   demo_logs_tool PROJECTS_DIR --follow SECONDS   then appends one usage line
//                                                  every SECONDS until stopped
// The follower also stops by itself once the shell that started it is gone,
// so a demo killed hard leaves no writer behind.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

#include "demo_logs.h"
#include "utils/clock.h"

namespace {

void append_line(const std::filesystem::path& file, const std::string& line) {
  // One small write per line, so the dashboard never reads half a line.
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << line + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const bool follow = argc == 4 && std::string_view(argv[2]) == "--follow";
  if (argc != 2 && !follow) {
    fmt::print(stderr, "usage: {} PROJECTS_DIR [--follow SECONDS]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path file = quarsmith::bench::demo_log_file(argv[1]);
  const quarsmith::SystemClock clock;
  if (!follow) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::trunc | std::ios::binary);
    for (const std::string& line : quarsmith::bench::demo_history(clock.now())) out << line << '\n';
    return out ? 0 : 1;
  }
  const double seconds = std::strtod(argv[3], nullptr);
  if (!(seconds > 0)) {
    fmt::print(stderr, "SECONDS must be above 0\n");
    return 2;
  }
  const pid_t parent = getppid();
  for (std::uint64_t serial = 0; getppid() == parent; ++serial) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    append_line(file, quarsmith::bench::demo_live_line(clock.now(), serial));
  }
  return 0;
}
