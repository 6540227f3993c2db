// What the two run modes cost against one plain reading pass of the same logs.
//
//   pass:    TokenTracker(dir).load_all_entries()
//   refresh: one dashboard refresh cycle (read 30 days, count files, organize,
//            analyze, settle the plan) followed by building the screen
//   export:  the whole export run: read with progress output, organize, write
//            the JSON file, print the totals
//   status:  one --status reading from a cold start: load the settings, read
//            30 days, organize, analyze, settle the plan, format the line
//
// The summary gives the fastest repetition of each, the ratios to the pass,
// the dashboard's CPU share at the default refresh rate of 3 s, and the peak
// memory of an export against that of a pass that keeps its entries.
// Log sets as in reader_bench (QUARSMITH_BENCH_LOGS, QUARSMITH_BENCH_SETS).
//
//   build/bench/pipeline_bench
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <map>
#include <sstream>

#include "cli/export_command.h"
#include "cli/status_command.h"
#include "core/tracker.h"
#include "fastest_reporter.h"
#include "log_sets.h"
#include "ui/display.h"
#include "utils/clock.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;

const fs::path kScratch = "/tmp/quarsmith-pipeline-bench";

MapEnvironment environment_for(const fs::path& dir) {
  return MapEnvironment{{"HOME", kScratch.string()}, {"CLAUDE_DATA_PATH", dir.string()}};
}

std::size_t reading_pass(const fs::path& dir) {
  const MapEnvironment env = environment_for(dir);
  TokenTracker tracker(dir, false, env);
  return tracker.load_all_entries().size();
}

// A dashboard on `dir` whose clock stands at the end of the generated logs.
class Dashboard {
 public:
  explicit Dashboard(const fs::path& dir)
      : env_(environment_for(dir)),
        config_(
            kScratch / "config.toml", [] { return kScratch; }, warnings_),
        display_(config_, DisplayContext{env_, clock_, screen_, console_, debug_log_, &local_zone_,
                                         [](double) {},
                                         [] {
                                           return TerminalSize{80, 50};
                                         }}) {}

  std::size_t refresh() {
    display_.update_data();
    screen_.str("");
    return display_.create_layout_simple().size();
  }

 private:
  MapEnvironment env_;
  FixedClock clock_{bench::generated_logs_end()};
  std::ostringstream screen_;
  std::istringstream input_;
  Console console_{screen_, input_, false};
  MemoryDebugLog debug_log_;
  ProcessLocalZone local_zone_;
  std::ostringstream warnings_;
  Config config_;
  QuarsmithDisplay display_;
};

std::size_t export_run(const fs::path& dir) {
  const MapEnvironment env = environment_for(dir);
  std::ostringstream out, warnings;
  std::istringstream in;
  Console console(out, in, false);
  const Config config(
      kScratch / "config.toml", [] { return kScratch; }, warnings);
  handle_export(kScratch / "export.json", config, console, env, SystemClock(), ProcessLocalZone());
  return out.str().size();
}

// A status line is a fresh process each time, so nothing is kept between calls.
std::size_t status_reading(const fs::path& dir) {
  const MapEnvironment env = environment_for(dir);
  std::ostringstream warnings;
  const Config config(
      kScratch / "config.toml", [] { return kScratch; }, warnings);
  const FixedClock clock(bench::generated_logs_end());
  return status_text(config, env, clock, ProcessLocalZone(), false, false).size();
}

template <typename Work>
void add(const std::string& name, const bench::LogSet& set, Work work) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [work](benchmark::State& state) mutable {
                                 for (auto _ : state) benchmark::DoNotOptimize(work());
                               })
      ->Iterations(1)
      ->Repetitions(set.repetitions)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

void print_summary(const std::vector<bench::LogSet>& sets, const bench::FastestReporter& reporter) {
  fmt::print("\nfastest, ms      {:>9} {:>9} {:>7} {:>9} {:>7} {:>11} {:>9} {:>7}\n", "pass",
             "refresh", "ratio", "export", "ratio", "cpu @ 3 s", "status", "ratio");
  for (const bench::LogSet& set : sets) {
    const bench::Fastest pass = *reporter.fastest("pass/" + set.name);
    const bench::Fastest refresh = *reporter.fastest("refresh/" + set.name);
    const bench::Fastest exported = *reporter.fastest("export/" + set.name);
    const bench::Fastest status = *reporter.fastest("status/" + set.name);
    fmt::print(
        "{:<5} {:>6.0f} MiB {:>9.1f} {:>9.1f} {:>7.2f} {:>9.1f} {:>7.2f} {:>10.1f}% {:>9.1f} "
        "{:>7.2f}\n",
        set.name, static_cast<double>(set.expected.bytes) / (1 << 20), pass.real, refresh.real,
        refresh.real / pass.real, exported.real, exported.real / pass.real,
        refresh.cpu / (refresh.cpu + 3000.0) * 100.0, status.real, status.real / pass.real);
  }
  fmt::print("\npeak growth, MiB {:>9} {:>9} {:>7}\n", "pass", "export", "ratio");
  for (const bench::LogSet& set : sets) {
    const double pass = bench::peak_memory_mib([&] { reading_pass(set.dir); });
    const double exported = bench::peak_memory_mib([&] { export_run(set.dir); });
    fmt::print("{:<5} {:>6.0f} MiB {:>9.1f} {:>9.1f} {:>7.2f}\n", set.name,
               static_cast<double>(set.expected.bytes) / (1 << 20), pass, exported,
               exported / pass);
  }
}

}  // namespace
}  // namespace quarsmith

int main(int argc, char** argv) {
  using namespace quarsmith;
  if (!bench::initialize_interleaved(argc, argv)) return 1;

  fs::create_directories(kScratch);
  std::ofstream(kScratch / "config.toml") << "[general]\nclaude_plan = \"max5\"\n";
  const std::vector<bench::LogSet> sets = bench::prepared_log_sets();
  std::vector<std::unique_ptr<Dashboard>> dashboards;
  for (const bench::LogSet& set : sets) {
    reading_pass(set.dir);  // warm the page cache before anything is timed
    dashboards.push_back(std::make_unique<Dashboard>(set.dir));
    Dashboard* dashboard = dashboards.back().get();
    add("pass/" + set.name, set, [dir = set.dir] { return reading_pass(dir); });
    add("refresh/" + set.name, set, [dashboard] { return dashboard->refresh(); });
    add("export/" + set.name, set, [dir = set.dir] { return export_run(dir); });
    add("status/" + set.name, set, [dir = set.dir] { return status_reading(dir); });
  }
  bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(sets, reporter);
  benchmark::Shutdown();
  fs::remove_all(kScratch);
  return 0;
}
