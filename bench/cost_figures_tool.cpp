// How the program's costs grow with the user's history, each figure beside
// the one measured before the work on it and the goal, in one run:
//
//   cost_figures_tool BUILD_DIR SCRATCH_DIR [--sets 1024,4096] [--runs N] [--live-seconds N]
//                     [--keep-logs]
//
// For each set (megabytes of logs, about 1.4 files a megabyte as a heavy
// user's folders hold them, spread over 7 project folders and 30 days) it
// generates the logs below SCRATCH_DIR, with a session running now, and
// measures the built program as a status bar and a user run it: --version
// (its own start), a warm --status with nothing changed (both in turns),
// --status after ten new lines stamped with the time of earlier ones, a
// cold --status, a cold --export and a cold --report daily (no cache)
// beside the parse floor (the same listing and line reading with each line
// only searched for "usage", in this process), their peaks, and the
// dashboard's share of a core over a stretch of 3 s refreshes, idle and
// with ten lines appended each refresh.
// The logs are removed at the end unless --keep-logs. Nothing fails on a
// slow figure: a benchmark, never a test.
#include <fmt/format.h>
#include <string.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/demo_logs.h"
#include "core/read/line_reader.h"
#include "core/read/log_scan.h"
#include "log_generator.h"
#include "program_runs.h"
#include "utils/parallel.h"
#include "utils/paths.h"

namespace {

namespace fs = std::filesystem;
using quarsmith::bench::median;
using quarsmith::bench::ProgramCall;
using quarsmith::bench::ProgramRun;

constexpr int kColdRuns = 3;
constexpr int kLinesPerAppend = 10;
constexpr std::uint64_t kFileKilobytes = 460;
// The dashboard's first cycles come from the summary and then read the logs
// through the parse cache (seconds over gigabytes): its steady running
// starts after them.
constexpr std::chrono::seconds kSettle{12};

struct Options {
  fs::path build_dir;
  fs::path scratch;
  std::vector<std::uint64_t> sets{1024, 4096};
  int runs = 20;
  int live_seconds = 60;
  bool keep_logs = false;
};

quarsmith::UtcTime now() {
  return std::chrono::time_point_cast<quarsmith::Microseconds>(std::chrono::system_clock::now());
}

// The parse floor: what any reader of these logs must spend.
double floor_milliseconds(const fs::path& logs) {
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t hits = 0;
  for (const quarsmith::JsonlFile& file : quarsmith::scan_jsonl_files(logs)) {
    quarsmith::LineReader reader(file.path);
    while (const std::optional<std::string_view> line = reader.next()) {
      hits += memmem(line->data(), line->size(), "\"usage\"", 7) != nullptr;
    }
  }
  if (hits == 0) throw std::runtime_error("the floor pass found no usage lines");
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

class Runner {
 public:
  Runner(const Options& options, std::uint64_t megabytes)
      : program_(options.build_dir / "quarsmith-monitor"),
        logs_(options.scratch / fmt::format("logs-{}", megabytes)),
        home_(options.scratch / "home"),
        cache_root_(options.scratch / "cache") {
    if (!fs::is_regular_file(program_))
      throw std::runtime_error(program_.string() + " is missing: build first");
    // A home of its own each time: the history archive a run before left
    // would hold other logs' records and weigh on the reports measured here.
    fs::remove_all(home_);
    const fs::path settings = home_ / ".config/quarsmith-monitor/config.toml";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "[general]\nclaude_plan = \"max20\"\n";
    fs::remove_all(logs_);
    fmt::print(stderr, "generating {} MB of logs in {} ...\n", megabytes, logs_.string());
    quarsmith::bench::LogGeneratorOptions generator;
    generator.total_bytes = megabytes << 20;
    generator.file_bytes = kFileKilobytes << 10;
    generator.end = now();
    files_ = quarsmith::bench::generate_logs(logs_, generator).files;
    const fs::path session = quarsmith::demo_log_file(logs_);
    fs::create_directories(session.parent_path());
    std::ofstream out(session, std::ios::binary);
    for (const std::string& line : quarsmith::demo_history(now())) out << line << '\n';
    session_ = session;
  }

  const fs::path& logs() const { return logs_; }
  std::uint64_t files() const { return files_; }
  void forget_cache() const { fs::remove_all(cache_root_); }

  ProgramRun run(std::vector<std::string> args, bool cache = true) const {
    std::map<std::string, std::string> env = environment();
    if (const char* zone = std::getenv("TZ")) env["TZ"] = zone;
    if (!cache) env["QUARSMITH_NO_CACHE"] = "1";
    return checked({program_, std::move(args), std::move(env), {}});
  }

  ProgramCall dashboard_call() const {
    return {program_, {"--no-logo", "--refresh", "3"}, environment(), {}};
  }

  // New lines of the running session: each batch at `time`, so that lines
  // share their time with each other and, from the second batch on, with
  // the lines before them.
  void append(quarsmith::UtcTime time) {
    std::string lines;
    for (int i = 0; i < kLinesPerAppend; ++i) {
      lines += quarsmith::demo_live_line(time, serial_++) + '\n';
    }
    std::ofstream(session_, std::ios::app | std::ios::binary) << lines;
  }

 private:
  // Everything a run sees of its surroundings: the folders of this scratch
  // home and a plain terminal, so the caller's own settings stay out.
  std::map<std::string, std::string> environment() const {
    return {{"HOME", home_.string()},
            {"XDG_STATE_HOME", (home_ / ".local/state").string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_CACHE_HOME", cache_root_.string()},
            {"CLAUDE_DATA_PATH", logs_.string()},
            {"PATH", "/usr/bin:/bin"},
            {"LANG", "C.UTF-8"},
            {"TERM", "xterm-256color"}};
  }

  static ProgramRun checked(const ProgramCall& call) {
    ProgramRun run = quarsmith::bench::run_on_pipes(call);
    if (run.exit_code != 0) {
      throw std::runtime_error(fmt::format("{} ended with {}:\n{}{}", call.program.string(),
                                           run.exit_code, run.output, run.error));
    }
    return run;
  }

  fs::path program_, logs_, home_, cache_root_, session_;
  std::uint64_t files_ = 0;
  std::uint64_t serial_ = 1;
};

struct Figures {
  std::uint64_t megabytes = 0, files = 0;
  double version = 0, warm = 0, warm_peak = 0;
  double ties = 0, ties_peak = 0, later = 0;
  double cold_status = 0, cold_status_peak = 0;
  double export_time = 0, export_peak = 0, floor = 0, report = 0;
  quarsmith::bench::DashboardWindow idle, growing;
};

std::vector<double> walls(const std::vector<ProgramRun>& runs) {
  std::vector<double> values;
  values.reserve(runs.size());
  for (const ProgramRun& run : runs) values.push_back(run.milliseconds);
  return values;
}

double peak(const std::vector<ProgramRun>& runs) {
  double most = 0;
  for (const ProgramRun& run : runs) most = std::max(most, run.peak_mib);
  return most;
}

Figures measure(const Options& options, std::uint64_t megabytes) {
  Runner runner(options, megabytes);
  Figures f;
  f.megabytes = megabytes;
  f.files = runner.files();
  // Cold runs first, while nothing is cached; each export beside a floor
  // pass, so both meet the same load.
  fmt::print(stderr, "cold --status, --export and the parse floor ...\n");
  std::vector<ProgramRun> cold, exports, reports;
  std::vector<double> floors;
  const fs::path exported = options.scratch / "export.json";
  runner.run({"--version"});
  floor_milliseconds(runner.logs());  // the logs into the page cache
  for (int i = 0; i < kColdRuns; ++i) {
    runner.forget_cache();
    cold.push_back(runner.run({"--status"}));
    exports.push_back(runner.run({"--export", exported.string()}, false));
    reports.push_back(runner.run({"--report", "daily"}, false));
    floors.push_back(floor_milliseconds(runner.logs()));
  }
  fs::remove(exported);
  f.cold_status = median(walls(cold));
  f.cold_status_peak = peak(cold);
  f.export_time = median(walls(exports));
  f.export_peak = peak(exports);
  f.floor = median(floors);
  f.report = median(walls(reports));

  fmt::print(stderr, "--version and warm --status in turns ...\n");
  std::vector<ProgramRun> versions, warm;
  runner.run({"--status"});
  for (int i = 0; i < options.runs; ++i) {
    versions.push_back(runner.run({"--version"}));
    warm.push_back(runner.run({"--status"}));
  }
  f.version = median(walls(versions));
  f.warm = median(walls(warm));
  f.warm_peak = peak(warm);

  fmt::print(stderr, "--status after new lines, later and of an earlier time ...\n");
  std::vector<ProgramRun> later, ties;
  for (int i = 0; i < options.runs; ++i) {
    runner.append(now());
    later.push_back(runner.run({"--status"}));
  }
  const quarsmith::UtcTime tied = now();
  runner.append(tied);
  runner.run({"--status"});
  for (int i = 0; i < options.runs; ++i) {
    runner.append(tied);
    ties.push_back(runner.run({"--status"}));
  }
  f.later = median(walls(later));
  f.ties = median(walls(ties));
  f.ties_peak = peak(ties);

  fmt::print(stderr, "the dashboard, {} s idle and {} s growing ...\n", options.live_seconds,
             options.live_seconds);
  const auto window = std::chrono::seconds(options.live_seconds);
  const auto refresh = std::chrono::milliseconds(3000);
  f.idle = quarsmith::bench::dashboard_window(runner.dashboard_call(), 50, 100, kSettle, window,
                                              refresh, [] {});
  f.growing = quarsmith::bench::dashboard_window(runner.dashboard_call(), 50, 100, kSettle, window,
                                                 refresh, [&runner] { runner.append(now()); });
  if (!options.keep_logs) fs::remove_all(runner.logs());
  return f;
}

double share(const quarsmith::bench::DashboardWindow& window) {
  return 100.0 * window.cpu_milliseconds / (window.seconds * 1000.0);
}

void print(const std::vector<Figures>& all) {
  fmt::print("{:<44} {:>16} {:>22} {:>10}\n", "figure", "now", "before", "goal");
  const auto row = [](const std::string& what, const std::string& value, const std::string& before,
                      const std::string& goal) {
    fmt::print("{:<44} {:>16} {:>22} {:>10}\n", what, value, before, goal);
  };
  for (const Figures& f : all) {
    const double gb = static_cast<double>(f.megabytes) / 1024.0;
    const bool one = f.megabytes == 1024, four = f.megabytes == 4096;
    fmt::print("\n{} MB of logs in {} files, {} usable cores\n", f.megabytes, f.files,
               quarsmith::usable_cores());
    row("--version, ms", fmt::format("{:.1f}", f.version), one ? "3.6" : "-", "");
    row("warm --status / --version", fmt::format("{:.2f}", f.warm / f.version),
        one    ? "3.9"
        : four ? "7.9-8.7"
               : "-",
        "<= 2");
    row("warm --status, ms", fmt::format("{:.1f}", f.warm), one ? "14" : four ? "33" : "-", "");
    row("--status, 10 later lines, ms", fmt::format("{:.1f}", f.later), one ? "20" : "-", "");
    row("--status, 10 lines of an earlier time, ms", fmt::format("{:.1f}", f.ties),
        one ? "192" : "-", "cost of change");
    row("  its peak, MB", fmt::format("{:.0f}", f.ties_peak), one ? "96" : "-", "");
    row("cold --export / parse floor", fmt::format("{:.2f}", f.export_time / f.floor),
        one ? "1.63" : "-", one ? "<= 0.6" : "");
    row("cold --export, ms", fmt::format("{:.0f}", f.export_time), one ? "860" : "-", "");
    row("cold --report daily / cold --export", fmt::format("{:.2f}", f.report / f.export_time),
        one ? "1.02" : "-", "");
    row("cold --status / parse floor", fmt::format("{:.2f}", f.cold_status / f.floor), "-",
        four ? "<= 1.0" : "");
    row("cold --status, ms", fmt::format("{:.0f}", f.cold_status), one ? "810" : "-", "");
    row("parse floor, ms", fmt::format("{:.0f}", f.floor), "-", "");
    row("cold --export peak, MB per GB", fmt::format("{:.0f}", f.export_peak / gb), "85", "<= 50");
    row("cold --status peak, MB", fmt::format("{:.0f}", f.cold_status_peak),
        fmt::format("{:.0f}", 100 * gb), four ? "<= 128" : "");
    row("warm --status peak, MB", fmt::format("{:.0f}", f.warm_peak), "-", four ? "<= 128" : "");
    row("dashboard idle, % of a core", fmt::format("{:.3f}", share(f.idle)),
        one ? "0.28-0.48" : "-", "<= 0.1");
    row("dashboard growing, % of a core", fmt::format("{:.3f}", share(f.growing)),
        one ? "0.32-0.67" : "-", "<= 0.15");
    row("dashboard steady resident set, MB", fmt::format("{:.0f}", f.idle.resident_mib), "-",
        four ? "<= 128" : "");
    row("dashboard peak, MB", fmt::format("{:.0f}", f.idle.peak_mib), "-", "");
  }
}

void parse(Options& options, int argc, char** argv) {
  for (int i = 3; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--keep-logs") {
      options.keep_logs = true;
      continue;
    }
    if (i + 1 >= argc) throw std::invalid_argument(fmt::format("{} lacks its value", name));
    const std::string value = argv[++i];
    if (name == "--sets") {
      options.sets.clear();
      for (std::size_t from = 0; from <= value.size();) {
        const std::size_t comma = std::min(value.find(',', from), value.size());
        options.sets.push_back(
            std::strtoull(value.substr(from, comma - from).c_str(), nullptr, 10));
        from = comma + 1;
      }
    } else if (name == "--runs") {
      options.runs = std::max(1, std::atoi(value.c_str()));
    } else if (name == "--live-seconds") {
      options.live_seconds = std::max(3, std::atoi(value.c_str()));
    } else {
      throw std::invalid_argument(fmt::format("unknown option {}", name));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  return quarsmith::bench::figures_tool_main<Options>(
      argc, argv, "cost_figures_tool",
      "[--sets 1024,4096] [--runs N] [--live-seconds N] [--keep-logs]", parse,
      [](const Options& options) {
        std::vector<Figures> all;
        for (const std::uint64_t megabytes : options.sets)
          all.push_back(measure(options, megabytes));
        print(all);
      });
}
