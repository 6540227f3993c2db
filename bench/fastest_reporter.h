#pragma once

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

}  // namespace quarsmith::bench
