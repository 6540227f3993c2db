#pragma once

// The generated log sets the benchmarks read, made once and reused.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "log_generator.h"

namespace quarsmith::bench {

/// One generated log folder that benchmarks read.
struct LogSet {
  std::string name;
  std::uint64_t bytes = 0;
  std::filesystem::path dir;
  GeneratedLogs expected;
  int repetitions = 1;
};

/// The instant every generated set ends at; a refresh cycle of a benchmark
/// takes it as "now" so the last 30 days hold the whole set.
UtcTime generated_logs_end();

/// The sets named by QUARSMITH_BENCH_SETS ("50m,1g" by default) below
/// QUARSMITH_BENCH_LOGS (/tmp/quarsmith-bench-logs), each generated when its
/// folder is missing or was written by another version of the generator.
std::vector<LogSet> prepared_log_sets();

/// Runs `work` in a forked child and gives how far the child's resident memory
/// rose above what it had at the fork, in MiB: the memory `work` itself needs.
double peak_memory_mib(const std::function<void()>& work);

/// The largest of the sets prepared_log_sets() makes, with QUARSMITH_BENCH_SETS
/// taken as "1g" when it is unset; throws when it names no set.
LogSet largest_prepared_log_set();

/// Whether `marker`, as generate_recent_logs writes it, says that logs of
/// `megabytes` MB were generated beside it less than `last` ago.
bool generated_lately(const std::filesystem::path& marker, std::uint64_t megabytes,
                      std::chrono::hours last);

/// Empties `logs` and generates `megabytes` MB of logs there that end now,
/// then writes `marker` with the size and the time.
void generate_recent_logs(const std::filesystem::path& logs, const std::filesystem::path& marker,
                          std::uint64_t megabytes);

/// Writes the demo session into `logs` afresh, running right now whatever the
/// other logs' last day, and gives its file.
std::filesystem::path write_current_session(const std::filesystem::path& logs);

}  // namespace quarsmith::bench
