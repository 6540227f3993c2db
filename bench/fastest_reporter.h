#pragma once

// A benchmark reporter that keeps the fastest repetition of each benchmark.

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarsmith::bench {

/// The fastest of the repetitions of one benchmark, in ms.
struct Fastest {
  double real = 0;
  double cpu = 0;
};

/// Prints like the console reporter and keeps the fastest repetition of each
/// benchmark: the machine is shared, and other load only ever adds time.
class FastestReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto [slot, fresh] = fastest_.try_emplace(run.run_name.function_name);
      if (fresh || run.GetAdjustedRealTime() < slot->second.real) {
        slot->second.real = run.GetAdjustedRealTime();
      }
      if (fresh || run.GetAdjustedCPUTime() < slot->second.cpu) {
        slot->second.cpu = run.GetAdjustedCPUTime();
      }
    }
  }
  std::optional<Fastest> fastest(const std::string& name) const {
    const auto found = fastest_.find(name);
    if (found == fastest_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::string, Fastest> fastest_;
};

/// Initializes Google Benchmark with the repetitions of all benchmarks
/// interleaved, so that every benchmark meets the same background load;
/// false when the command line holds arguments it does not know.
inline bool initialize_interleaved(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

}  // namespace quarsmith::bench
