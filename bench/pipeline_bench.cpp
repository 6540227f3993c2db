// What the two run modes cost against one plain reading pass of the same logs.
//
//   pass:      TokenTracker(dir).load_all_entries()
//   refresh:   a dashboard's first refresh cycle (read 30 days, count files,
//              organize, analyze, settle the plan) followed by building the
//              screen: what every cycle cost before the dashboard remembered
//              its logs
//   unchanged: a later cycle and screen of a running dashboard when no log
//              changed
//   append:    the same when one log received 10 new usage lines since the
//              last cycle (a view of the set through symbolic links plus one
//              growing file, so the shared set itself stays untouched)
//   export:    the whole export run: read with progress output, organize, write
//              the JSON file, print the totals
//   status:    one --status reading from a cold start: load the settings, read
//              30 days, organize, analyze, settle the plan, format the line
//
// The summary gives the fastest repetition of each, the ratios to the pass
// and to the first cycle, the dashboard's CPU share at the default refresh
// rate of 3 s, the peak memory of an export against that of a pass that keeps
// its entries, and the dashboard's peak after its first and its 101st cycle.
// Log sets as in reader_bench (QUARSMITH_BENCH_LOGS, QUARSMITH_BENCH_SETS).
//
//   build/bench/pipeline_bench
#include <benchmark/benchmark.h>
#include <date/tz.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "cli/export_command.h"
#include "cli/status_command.h"
#include "core/read/tracker.h"
#include "doubles/fixed_clock.h"
#include "doubles/map_environment.h"
#include "doubles/memory_debug_log.h"
#include "fastest_reporter.h"
#include "log_sets.h"
#include "ui/display.h"
#include "ui/usage_status.h"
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
  TokenTracker tracker(dir, env);
  return tracker.load_all_entries().size();
}

// A dashboard on `dir` whose clock stands at the end of the generated logs.
class Dashboard {
 public:
  Dashboard(const Dashboard&) = delete;
  Dashboard& operator=(const Dashboard&) = delete;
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
    // A failed cycle is quick and would pass for a cheap one.
    if (display_.state.error_message) throw std::runtime_error(*display_.state.error_message);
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

std::size_t first_cycle(const fs::path& dir) {
  Dashboard dashboard(dir);
  return dashboard.refresh();
}

// The set seen through one symbolic link per entry, plus a log that grows by
// ten usage lines before every cycle.
class GrowingView {
 public:
  explicit GrowingView(const fs::path& set_dir) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "live-project");
    for (const fs::directory_entry& entry : fs::directory_iterator(set_dir)) {
      fs::create_directory_symlink(entry.path(), dir_ / entry.path().filename());
    }
    std::ofstream(live_file_) << lines(10);
  }
  ~GrowingView() { fs::remove_all(dir_); }  // the links, not what they point to
  GrowingView(const GrowingView&) = delete;
  GrowingView& operator=(const GrowingView&) = delete;

  const fs::path& dir() const { return dir_; }
  void grow() {
    std::ofstream file(live_file_, std::ios::app);
    file << lines(10) << std::flush;
    if (!file) throw std::runtime_error("cannot append to " + live_file_.string());
  }

 private:
  std::string lines(int count) {
    std::string text;
    const auto end = std::chrono::floor<std::chrono::seconds>(bench::generated_logs_end());
    for (int i = 0; i < count; ++i, ++written_) {
      const auto time = end - std::chrono::hours(2) + std::chrono::seconds(written_ % 7000);
      text += fmt::format(
          R"({{"type":"assistant","timestamp":"{:%Y-%m-%dT%H:%M:%S}.000Z","requestId":"req_live_{}","message":{{"id":"msg_live_{}","model":"claude-sonnet-4-20250514","usage":{{"input_tokens":{},"output_tokens":{}}}}}}})",
          time, written_, written_, 100 + written_ % 900, 20 + written_ % 300);
      text += '\n';
    }
    return text;
  }

  // Not below the scratch folder, which another run may remove meanwhile.
  fs::path dir_ = fmt::format("/tmp/quarsmith-pipeline-view-{}", ::getpid());
  fs::path live_file_ = dir_ / "live-project" / "live.jsonl";
  std::int64_t written_ = 0;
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
  fmt::print("\nlater cycles, ms {:>9} {:>9} {:>7} {:>9} {:>7} {:>11}\n", "first", "unchanged",
             "1/ratio", "append", "1/ratio", "cpu @ 3 s");
  for (const bench::LogSet& set : sets) {
    const bench::Fastest first = *reporter.fastest("refresh/" + set.name);
    const bench::Fastest unchanged = *reporter.fastest("unchanged/" + set.name);
    const bench::Fastest append = *reporter.fastest("append/" + set.name);
    fmt::print("{:<5} {:>6.0f} MiB {:>9.1f} {:>9.2f} {:>7.0f} {:>9.2f} {:>7.0f} {:>10.2f}%\n",
               set.name, static_cast<double>(set.expected.bytes) / (1 << 20), first.real,
               unchanged.real, first.real / unchanged.real, append.real, first.real / append.real,
               unchanged.cpu / (unchanged.cpu + 3000.0) * 100.0);
  }
  fmt::print("\npeak growth, MiB {:>9} {:>9} {:>7} {:>9} {:>9}\n", "pass", "export", "ratio",
             "1 cycle", "101 cycles");
  for (const bench::LogSet& set : sets) {
    const double pass = bench::peak_memory_mib([&] { reading_pass(set.dir); });
    const double exported = bench::peak_memory_mib([&] { export_run(set.dir); });
    const double one = bench::peak_memory_mib([&] { first_cycle(set.dir); });
    const double many = bench::peak_memory_mib([&] {
      Dashboard dashboard(set.dir);
      for (int cycle = 0; cycle < 101; ++cycle) dashboard.refresh();
    });
    fmt::print("{:<5} {:>6.0f} MiB {:>9.1f} {:>9.1f} {:>7.2f} {:>9.1f} {:>9.1f}\n", set.name,
               static_cast<double>(set.expected.bytes) / (1 << 20), pass, exported, exported / pass,
               one, many);
  }
}

}  // namespace
}  // namespace quarsmith

int main(int argc, char** argv) try {
  using namespace quarsmith;
  if (!bench::initialize_interleaved(argc, argv)) return 1;

  fs::create_directories(kScratch);
  std::ofstream(kScratch / "config.toml") << "[general]\nclaude_plan = \"max5\"\n";
  const std::vector<bench::LogSet> sets = bench::prepared_log_sets();
  std::vector<std::unique_ptr<Dashboard>> dashboards;
  std::vector<std::unique_ptr<GrowingView>> views;
  for (const bench::LogSet& set : sets) {
    reading_pass(set.dir);  // warm the page cache before anything is timed
    Dashboard* steady = dashboards.emplace_back(std::make_unique<Dashboard>(set.dir)).get();
    steady->refresh();
    GrowingView* view = views.emplace_back(std::make_unique<GrowingView>(set.dir)).get();
    Dashboard* growing = dashboards.emplace_back(std::make_unique<Dashboard>(view->dir())).get();
    growing->refresh();
    add("pass/" + set.name, set, [dir = set.dir] { return reading_pass(dir); });
    add("refresh/" + set.name, set, [dir = set.dir] { return first_cycle(dir); });
    add("unchanged/" + set.name, set, [steady] { return steady->refresh(); });
    add("append/" + set.name, set, [view, growing] {
      view->grow();
      return growing->refresh();
    });
    add("export/" + set.name, set, [dir = set.dir] { return export_run(dir); });
    add("status/" + set.name, set, [dir = set.dir] { return status_reading(dir); });
  }
  bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(sets, reporter);
  benchmark::Shutdown();
  fs::remove_all(kScratch);
  return 0;
} catch (const std::exception& error) {
  // A log set that cannot be written or read ends the run with its reason.
  fmt::print(stderr, "pipeline_bench: {}\n", error.what());
  return 1;
}
