// Writes a generated log folder: generate_logs_tool DIR [MEGABYTES] [HOURS] [FILE_KB]
// Timestamps end now and reach HOURS back (default 720, i.e. 30 days);
// FILE_KB is a typical file's size (default a 24th of the whole).
#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

#include "log_generator.h"

int main(int argc, char** argv) {
  // A folder named like an option is far likelier a mistyped flag than a
  // wish for gigabytes of logs in "./--help".
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (argc < 2 || first.starts_with('-')) {
    const bool asked = first == "--help" || first == "-h";
    fmt::print(asked ? stdout : stderr, "usage: {} DIR [MEGABYTES] [HOURS] [FILE_KB]\n", argv[0]);
    return asked ? 0 : 2;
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
