// A report's speed against the export's, measured on the built program over
// a generated log set, in one run so that every figure meets the same load:
//
//   report_figures_tool BUILD_DIR SCRATCH_DIR [--runs N]
//
// The logs are the benchmarks' own set (QUARSMITH_BENCH_SETS, 1g unless it
// names another, below QUARSMITH_BENCH_LOGS), generated once and reused.
// SCRATCH_DIR holds the home, settings and cache folder of the runs, so the
// caller's own are never seen. Each round runs, one after the other: a cold
// `--export` (the cache folder emptied first), a cold `--report daily` (the
// same), then a warm `--report daily` (the cache as the cold report left it)
// and, for comparison, an `--export` with QUARSMITH_NO_CACHE=1. Times run from
// the start of the process to its end, wall and processor time, with the logs
// in the page cache. Last, the warm report's billed totals (`--json`) beside a
// plain count over the logs' distinct (message.id, requestId) pairs, each with
// the counts of its line with the largest output. A benchmark, never a test:
// nothing here fails on a slow figure; the tool ends with 3 when the two
// counts differ.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "log_sets.h"
#include "program_runs.h"

namespace {

namespace fs = std::filesystem;
using quarsmith::bench::ProgramCall;
using quarsmith::bench::ProgramRun;

using quarsmith::bench::median;
using quarsmith::bench::Timings;

std::string cell(const std::vector<double>& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return fmt::format("{:.1f} ({:.1f}-{:.1f}) x{}", median(values), *low, *high, values.size());
}

class Runner {
 public:
  Runner(const fs::path& build_dir, const fs::path& scratch, const fs::path& logs)
      : program_(build_dir / "quarsmith-monitor"),
        logs_(logs),
        home_(scratch / "home"),
        cache_root_(scratch / "cache"),
        export_file_(scratch / "export.json") {
    if (!fs::is_regular_file(program_))
      throw std::runtime_error(program_.string() + " is missing: build first");
    const fs::path settings = home_ / ".config/quarsmith-monitor/config.toml";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "[general]\nclaude_plan = \"max20\"\n";
  }

  void forget_cache() const { fs::remove_all(cache_root_); }

  ProgramCall call(std::vector<std::string> args, bool cache) const {
    std::map<std::string, std::string> env = {{"HOME", home_.string()},
                                              {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                                              {"XDG_CACHE_HOME", cache_root_.string()},
                                              {"CLAUDE_DATA_PATH", logs_.string()},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"LANG", "C.UTF-8"}};
    // Days are counted in the caller's zone, as a user's report would.
    if (const char* zone = std::getenv("TZ")) env["TZ"] = zone;
    if (!cache) env["QUARSMITH_NO_CACHE"] = "1";
    return {program_, std::move(args), std::move(env), {}};
  }

  ProgramRun run(std::vector<std::string> args, bool cache) const {
    const ProgramCall program_call = call(std::move(args), cache);
    ProgramRun result = quarsmith::bench::run_on_pipes(program_call);
    if (result.exit_code != 0) {
      throw std::runtime_error(fmt::format("{} {} ended with {}:\n{}{}", program_.string(),
                                           fmt::join(program_call.args, " "), result.exit_code,
                                           result.output, result.error));
    }
    return result;
  }

  ProgramRun export_run(bool cache) const {
    ProgramRun result = run({"--export", export_file_.string()}, cache);
    fs::remove(export_file_);
    return result;
  }

 private:
  fs::path program_, logs_, home_, cache_root_, export_file_;
};

struct Figures {
  Timings cold_export, cold_report, warm_report, uncached_export;
  std::string report;
  std::string report_json;
};

// Billed totals: responses and their four counters.
struct Billed {
  std::uint64_t responses = 0, input = 0, output = 0, cache_write = 0, cache_read = 0;
  bool operator==(const Billed&) const = default;
};

std::uint64_t member(simdjson::dom::element object, std::string_view name) {
  std::uint64_t value = 0;
  return object[name].get(value) ? 0 : value;
}

// Every usage line of every log, counted once per (message.id, requestId).
Billed plain_count(const fs::path& dir) {
  struct Counts {
    std::uint64_t input, output, cache_write, cache_read;
  };
  std::unordered_map<std::string, Counts> responses;
  simdjson::dom::parser parser;
  for (const auto& file : fs::recursive_directory_iterator(dir)) {
    if (file.path().extension() != ".jsonl") continue;
    std::ifstream in(file.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      simdjson::dom::element doc;
      if (parser.parse(line).get(doc)) continue;
      simdjson::dom::element message, usage;
      std::string_view id, request;
      if (doc["message"].get(message) || message["usage"].get(usage) || message["id"].get(id) ||
          doc["requestId"].get(request)) {
        continue;
      }
      const Counts counts{member(usage, "input_tokens"), member(usage, "output_tokens"),
                          member(usage, "cache_creation_input_tokens"),
                          member(usage, "cache_read_input_tokens")};
      const auto [at, added] =
          responses.try_emplace(std::string(id) + '\n' + std::string(request), counts);
      if (!added && counts.output > at->second.output) at->second = counts;
    }
  }
  Billed billed;
  for (const auto& [key, counts] : responses) {
    ++billed.responses;
    billed.input += counts.input;
    billed.output += counts.output;
    billed.cache_write += counts.cache_write;
    billed.cache_read += counts.cache_read;
  }
  return billed;
}

Billed report_totals(const std::string& json) {
  simdjson::dom::parser parser;
  const simdjson::dom::element totals = parser.parse(json)["totals"];
  return {member(totals, "responses"), member(totals, "billed_input"),
          member(totals, "billed_output"), member(totals, "billed_cache_write"),
          member(totals, "billed_cache_read")};
}

std::string describe(const Billed& b) {
  return fmt::format("{} responses, input {}, output {}, cache write {}, cache read {}",
                     b.responses, b.input, b.output, b.cache_write, b.cache_read);
}

Figures measure(const Runner& runner, int runs) {
  Figures figures;
  for (int i = 0; i < runs; ++i) {
    fmt::print(stderr, "round {} of {} ...\n", i + 1, runs);
    runner.forget_cache();
    figures.cold_export.add(runner.export_run(true));
    runner.forget_cache();
    figures.cold_report.add(runner.run({"--report", "daily"}, true));
    const ProgramRun warm = runner.run({"--report", "daily"}, true);
    figures.warm_report.add(warm);
    figures.report = warm.output;
    figures.uncached_export.add(runner.export_run(false));
  }
  figures.report_json = runner.run({"--report", "daily", "--json"}, true).output;
  return figures;
}

void print_figures(const Figures& f, const quarsmith::bench::LogSet& set) {
  fmt::print("logs: {} ({} B) in {}\n\n", set.name, set.bytes, set.dir.string());
  const auto row = [](std::string_view what, const Timings& t) {
    fmt::print("{:<34} {:>32} {:>32}\n", what, cell(t.wall), cell(t.cpu));
  };
  fmt::print("{:<34} {:>32} {:>32}\n", "median (low-high) xruns", "wall ms", "cpu ms");
  row("--export, cold cache", f.cold_export);
  row("--report daily, cold cache", f.cold_report);
  row("--report daily, warm cache", f.warm_report);
  row("--export, QUARSMITH_NO_CACHE=1", f.uncached_export);
  const auto ratio = [&f](const Timings& t, std::vector<double> Timings::*times) {
    return median(t.*times) / median(f.cold_export.*times);
  };
  fmt::print("\n{:<34} {:>10} {:>10}\n", "against a cold --export", "wall", "cpu");
  fmt::print("{:<34} {:>10.3f} {:>10.3f}\n", "warm --report daily",
             ratio(f.warm_report, &Timings::wall), ratio(f.warm_report, &Timings::cpu));
  fmt::print("{:<34} {:>10.3f} {:>10.3f}\n", "cold --report daily",
             ratio(f.cold_report, &Timings::wall), ratio(f.cold_report, &Timings::cpu));
  fmt::print("\nthe warm report:\n{}", f.report);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 5 && std::string_view(argv[3]) == "--runs")) {
    fmt::print(stderr, "usage: {} BUILD_DIR SCRATCH_DIR [--runs N]\n", argv[0]);
    return 2;
  }
  const int runs = argc == 5 ? std::max(1, std::atoi(argv[4])) : 5;
  try {
    // One set: the largest one asked for, 1g by default.
    const quarsmith::bench::LogSet largest = quarsmith::bench::largest_prepared_log_set();
    const Runner runner(fs::absolute(argv[1]), fs::absolute(argv[2]), largest.dir);
    const Figures figures = measure(runner, runs);
    print_figures(figures, largest);
    const Billed reported = report_totals(figures.report_json);
    const Billed counted = plain_count(largest.dir);
    fmt::print("\nbilled totals of the report: {}\n", describe(reported));
    fmt::print("plain count of distinct (message.id, requestId): {}\n", describe(counted));
    fmt::print("equal: {}\n", reported == counted ? "yes" : "NO");
    return reported == counted ? 0 : 3;
  } catch (const std::exception& error) {
    fmt::print(stderr, "report_figures_tool: {}\n", error.what());
    return 1;
  }
}
