// Reading-pass speed and memory over generated logs (1 GiB and 50 MiB).
//
// For each log set this measures
//   pass:  one full reading pass, TokenTracker(dir, env).load_all_entries();
//   floor: the same file listing and chunked line reading, each line only
//          searched for "usage", i.e. what any reader must at least spend;
// and, after the timings, the memory of one pass run alone in a forked child
// (its peak resident set, reset at the fork, so neither the generator nor the
// timing runs count), once keeping the entries as load_all_entries does and
// once ("streamed") dropping each as it comes. A summary with the fastest
// repetitions and the pass/floor ratio follows the benchmark output.
//
// The logs are generated once and kept: QUARSMITH_BENCH_LOGS names the base
// directory (default /tmp/quarsmith-bench-logs), with one folder per set; a
// folder without a matching "generated.txt" is written again.
// QUARSMITH_BENCH_SETS picks sets (default "50m,1g").
//
//   cmake --build build --target reader_bench && build/bench/reader_bench
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/read/line_reader.h"
#include "core/read/log_scan.h"
#include "core/read/tracker.h"
#include "doubles/map_environment.h"
#include "fastest_reporter.h"
#include "log_generator.h"
#include "log_sets.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;

using bench::LogSet;

std::uint64_t floor_pass(const fs::path& dir) {
  std::uint64_t hits = 0;
  for (const JsonlFile& file : scan_jsonl_files(dir)) {
    LineReader reader(file.path);
    while (const std::optional<std::string_view> line = reader.next()) {
      hits += memmem(line->data(), line->size(), "\"usage\"", 7) != nullptr;
    }
  }
  return hits;
}

std::size_t reading_pass(const fs::path& dir, TrackingStats* stats = nullptr) {
  const MapEnvironment env;
  TokenTracker tracker(dir, env);
  const std::vector<UsageEntry> entries = tracker.load_all_entries();
  if (stats != nullptr) *stats = tracker.stats();
  return entries.size();
}

// The same pass with each entry dropped as soon as it is delivered: what the
// reader itself holds.
std::size_t streaming_pass(const fs::path& dir, TrackingStats* stats) {
  const MapEnvironment env;
  TokenTracker tracker(dir, env);
  std::size_t count = 0;
  for (const UsageEntry& entry : tracker.stream_entries()) count += entry.tokens.input_tokens >= 0;
  *stats = tracker.stats();
  return count;
}

// "VmRSS:   1234 kB" and the like, in MiB.
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) {
      return std::strtod(line.c_str() + std::strlen(field) + 1, nullptr) / 1024.0;
    }
  }
  return -1.0;
}

struct PassMemory {
  double start_mib = -1;  // resident at the fork (shared with the parent)
  double peak_mib = -1;   // high-water mark during the pass, entries kept
  bool peak_reset = false;
  TrackingStats stats;
  std::size_t entries = 0;
};

// Runs one pass in a child whose peak resident set starts at the fork.
PassMemory measure_pass_memory(const fs::path& dir, bool keep_entries) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  malloc_trim(0);  // what the child inherits counts as resident in it too
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(fds[0]);
    PassMemory result;
    // "5" resets the peak to the current size (Linux 4.0 and later).
    result.peak_reset =
        static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush);
    result.start_mib = status_mib("VmRSS:");
    result.entries =
        keep_entries ? reading_pass(dir, &result.stats) : streaming_pass(dir, &result.stats);
    result.peak_mib = status_mib("VmHWM:");
    const ssize_t written = write(fds[1], &result, sizeof result);
    _exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
  }
  close(fds[1]);
  PassMemory result;
  const ssize_t got = read(fds[0], &result, sizeof result);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof result) || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the measuring child failed");
  }
  return result;
}

// The shared sets, with more repetitions: the pass/floor ratio is the figure.
std::vector<LogSet> chosen_sets() {
  std::vector<LogSet> sets = bench::prepared_log_sets();
  for (LogSet& set : sets) set.repetitions = set.name == "1g" ? 10 : 25;
  return sets;
}

double smallest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

// One pass per repetition; the repetitions of all benchmarks are interleaved
// (see main), so passes and floors meet the same background load.
template <typename Pass>
void register_benchmark(const std::string& name, const LogSet& set, Pass pass) {
  const auto bytes = static_cast<std::int64_t>(set.expected.bytes);
  benchmark::RegisterBenchmark(name.c_str(),
                               [dir = set.dir, bytes, pass](benchmark::State& state) {
                                 for (auto _ : state) benchmark::DoNotOptimize(pass(dir));
                                 state.SetBytesProcessed(state.iterations() * bytes);
                               })
      ->Iterations(1)
      ->Repetitions(set.repetitions)
      ->ComputeStatistics("min", smallest)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

void register_benchmarks(const LogSet& set) {
  register_benchmark("floor/" + set.name, set, [](const fs::path& dir) { return floor_pass(dir); });
  register_benchmark("pass/" + set.name, set,
                     [](const fs::path& dir) { return reading_pass(dir); });
}

bool counters_match(const TrackingStats& stats, const bench::GeneratedLogs& expected) {
  // The generator knows how many distinct records and repeats it wrote.
  return stats.entries_loaded == static_cast<std::int64_t>(expected.distinct_records) &&
         stats.duplicates_found ==
             static_cast<std::int64_t>(expected.usage_lines - expected.distinct_records) &&
         stats.errors_encountered == 0;
}

void print_summary(const std::vector<LogSet>& sets, const bench::FastestReporter& reporter) {
  fmt::print("\nfastest repetition, ms   {:>9} {:>9} {:>6} {:>9} {:>9} {:>6}\n", "pass", "floor",
             "ratio", "pass cpu", "floor cpu", "ratio");
  bool all_met = true;
  for (const LogSet& set : sets) {
    const auto pass = reporter.fastest("pass/" + set.name);
    const auto floor = reporter.fastest("floor/" + set.name);
    if (!pass || !floor) continue;
    const double ratio = pass->real / floor->real;
    fmt::print("{:<5} {:>7.1f} MiB         {:>9.1f} {:>9.1f} {:>6.2f} {:>9.1f} {:>9.1f} {:>6.2f}\n",
               set.name, static_cast<double>(set.expected.bytes) / (1 << 20), pass->real,
               floor->real, ratio, pass->cpu, floor->cpu, pass->cpu / floor->cpu);
    all_met = all_met && ratio <= 2.0;
  }
  // The child starts with the parent's resident pages; "own" is what the
  // pass added to them, "streamed" the same with each entry dropped at once.
  fmt::print("\none pass in a child, MiB {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>6}\n", "peak",
             "own", "streamed", "start", "entries", "dups", "errors");
  for (const LogSet& set : sets) {
    const PassMemory memory = measure_pass_memory(set.dir, true);
    const PassMemory streamed = measure_pass_memory(set.dir, false);
    fmt::print("{:<5} {:>7.1f} MiB         {:>9.1f} {:>9.1f} {:>9.1f} {:>9.1f} {:>9} {:>9} {:>6}\n",
               set.name, static_cast<double>(set.expected.bytes) / (1 << 20), memory.peak_mib,
               memory.peak_mib - memory.start_mib, streamed.peak_mib - streamed.start_mib,
               memory.start_mib, memory.stats.entries_loaded, memory.stats.duplicates_found,
               memory.stats.errors_encountered);
    const bool counts_ok = counters_match(memory.stats, set.expected);
    if (!counts_ok)
      fmt::print("  counters differ from the generator's: {} distinct records, {} usage lines\n",
                 set.expected.distinct_records, set.expected.usage_lines);
    if (!memory.peak_reset) fmt::print("  (peak not reset at the fork: it includes the parent)\n");
    all_met = all_met && counts_ok && memory.peak_mib < 100.0;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  fmt::print("\nwhole benchmark process peak: {:.1f} MiB\n",
             static_cast<double>(usage.ru_maxrss) / 1024.0);
  fmt::print("targets (pass <= 2x floor, pass peak < 100 MiB, counters): {}\n",
             all_met ? "met" : "NOT met");
}

}  // namespace
}  // namespace quarsmith

int main(int argc, char** argv) try {
  using namespace quarsmith;
  if (!bench::initialize_interleaved(argc, argv)) return 1;
  std::vector<LogSet> sets = chosen_sets();
  for (LogSet& set : sets) {
    floor_pass(set.dir);  // warm the page cache before anything is timed
    register_benchmarks(set);
  }
  bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(sets, reporter);
  benchmark::Shutdown();
  return 0;
} catch (const std::exception& error) {
  // A log set that cannot be written or read ends the run with its reason.
  fmt::print(stderr, "reader_bench: {}\n", error.what());
  return 1;
}
