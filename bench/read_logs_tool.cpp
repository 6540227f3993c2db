// Runs reading passes over a log folder and prints the counters, for
// profiling the reader on its own: read_logs_tool DIR [PASSES]
//   valgrind --tool=callgrind build/bench/read_logs_tool /tmp/quarsmith-bench-logs/50m-v3
#include <fmt/format.h>

#include <cstdlib>

#include "core/read/tracker.h"
#include "doubles/map_environment.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: {} DIR [PASSES]\n", argv[0]);
    return 2;
  }
  const int passes = argc > 2 ? std::atoi(argv[2]) : 1;
  const quarsmith::MapEnvironment env;
  quarsmith::TokenTracker tracker(std::filesystem::path(argv[1]), env);
  std::size_t entries = 0;
  for (int i = 0; i < passes; ++i) entries = tracker.load_all_entries().size();
  fmt::print("{} entries; {}\n", entries, tracker.summary());
  return 0;
}
