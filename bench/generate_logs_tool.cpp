// Writes a generated log folder: generate_logs_tool DIR [MEGABYTES] [HOURS] [FILE_KB]
// Timestamps end now and reach HOURS back (default 720, i.e. 30 days);
// FILE_KB is a typical file's size (default a 24th of the whole).
#include <fmt/format.h>

#include <cstdlib>

#include "log_generator.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: {} DIR [MEGABYTES] [HOURS] [FILE_KB]\n", argv[0]);
    return 2;
  }
  quarsmith::bench::LogGeneratorOptions options;
  options.total_bytes = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64) << 20;
  options.span = std::chrono::hours(argc > 3 ? std::strtol(argv[3], nullptr, 10) : 720);
  if (argc > 4) options.file_bytes = std::strtoull(argv[4], nullptr, 10) << 10;
  options.end =
      std::chrono::time_point_cast<quarsmith::Microseconds>(std::chrono::system_clock::now());
  const auto logs = quarsmith::bench::generate_logs(argv[1], options);
  fmt::print("{} files, {} lines, {} usage lines, {} distinct records, {} bytes\n", logs.files,
             logs.lines, logs.usage_lines, logs.distinct_records, logs.bytes);
  return 0;
}
