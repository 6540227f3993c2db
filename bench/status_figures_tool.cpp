// The status line's and the dashboard's figures over a large log folder,
// measured on the built program as a status bar runs it:
//
//   status_figures_tool BUILD_DIR SCRATCH_DIR [--megabytes N] [--runs N] [--frames N]
//
// SCRATCH_DIR holds everything the runs touch: the generated logs (kept and
// reused for a day), a home with its settings and a cache folder; the
// caller's own home, settings and cache are never seen, since the program
// gets an environment of its own. Each figure is taken with the cache and
// with QUARSMITH_NO_CACHE=1, the two runs one after the other so both meet
// the same background load. Warm --status runs in turns without and with the
// object the assistant hands its status-line command on standard input
// (official figures, which are then also kept as a reading), so that both
// meet the same load too. Warm --status without input also runs in turns
// with no readings file and with one of READINGS_KEPT_MAX readings, the
// newest fresh, so that it carries the provider's share forward. Times run from the start of the
// process to its end (to the first frame's bottom line for the dashboard), as wall time and as the
// processor time it took, with the logs in the page cache (only the first reading after generating
// them meets the disk). A benchmark, never a test: nothing here fails on a slow figure.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "cli/demo_logs.h"
#include "core/store/official_readings.h"
#include "log_generator.h"
#include "log_sets.h"
#include "program_runs.h"

namespace {

namespace fs = std::filesystem;
using quarsmith::bench::ProgramCall;
using quarsmith::bench::ProgramRun;

constexpr int kColdRuns = 3;
constexpr int kUncachedRuns = 5;
constexpr int kLinesPerAppend = 10;
// A step whose cached runs have taken this long stops after kUncachedRuns:
// its figure is far from milliseconds, and a few runs show by how much.
constexpr double kStepBudgetMs = 20'000;
constexpr auto kGeneratedSetsLast = std::chrono::hours(24);
constexpr std::string_view kMarker = "status-figures-logs.txt";

struct Options {
  fs::path build_dir;
  fs::path scratch;
  std::uint64_t megabytes = 1024;
  int runs = 20;
  int frames = 5;
};

using quarsmith::bench::median;
using quarsmith::bench::Timings;

std::string timings_text(const std::vector<double>& values) {
  if (values.empty()) return "-";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return fmt::format("{:.1f} ({:.1f}-{:.1f})", median(values), *low, *high);
}

bool used_up(const Timings& timings, int runs_done) {
  double spent = 0;
  for (const double ms : timings.wall) spent += ms;
  return runs_done >= kUncachedRuns && spent > kStepBudgetMs;
}

// One column of the table: the figures of one way of running.
struct Figures {
  Timings cold_status, export_time, warm_status, warm_status_input, appended_status, first_frame;
  Timings warm_no_readings, warm_many_readings;
  std::uint64_t cache_bytes = 0;
  std::string status_line, status_line_input, status_line_readings;
};

quarsmith::UtcTime now() {
  return std::chrono::time_point_cast<quarsmith::Microseconds>(std::chrono::system_clock::now());
}

std::uint64_t bytes_below(const fs::path& dir, std::string_view extension) {
  std::uint64_t bytes = 0;
  if (!fs::exists(dir)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension))
      bytes += entry.file_size();
  }
  return bytes;
}

// The generated bulk is reused while it is young enough that the 30 days
// the status line reads still hold nearly all of it.
void prepare_logs(const fs::path& logs, std::uint64_t megabytes) {
  const fs::path marker = logs / kMarker;
  if (quarsmith::bench::generated_lately(marker, megabytes, kGeneratedSetsLast)) return;
  if (fs::exists(logs) && !fs::is_empty(logs) && !fs::exists(marker)) {
    throw std::runtime_error(logs.string() + " holds files this tool did not write");
  }
  quarsmith::bench::generate_recent_logs(logs, marker, megabytes);
}

// New lines go to the largest conversation file: a cache that reads a grown
// file again from its start pays the most there.
fs::path largest_log(const fs::path& logs) {
  fs::path largest;
  std::uintmax_t largest_size = 0;
  for (const auto& entry : fs::recursive_directory_iterator(logs)) {
    if (entry.path().extension() == ".jsonl" && entry.file_size() > largest_size) {
      largest = entry.path();
      largest_size = entry.file_size();
    }
  }
  return largest;
}

// `serial` keeps the lines' ids apart, within a run and from earlier runs'.
void append_usage_lines(const fs::path& file, std::uint64_t& serial) {
  std::string lines;
  for (int i = 0; i < kLinesPerAppend; ++i)
    lines += quarsmith::demo_live_line(now(), serial++) + '\n';
  std::ofstream(file, std::ios::app | std::ios::binary) << lines;
}

class Runner {
 public:
  explicit Runner(const Options& options)
      : program_(options.build_dir / "quarsmith-monitor"),
        logs_(options.scratch / "logs"),
        home_(options.scratch / "home"),
        cache_root_(options.scratch / "cache"),
        export_file_(options.scratch / "export.json") {
    if (!fs::is_regular_file(program_))
      throw std::runtime_error(program_.string() + " is missing: build first");
    const fs::path settings = home_ / ".config/quarsmith-monitor/config.toml";
    fs::create_directories(settings.parent_path());
    // A stored plan, so that the dashboard starts without asking for one.
    std::ofstream(settings) << "[general]\nclaude_plan = \"max20\"\n";
  }

  const fs::path& logs() const { return logs_; }
  fs::path cache_dir() const { return cache_root_ / "quarsmith-monitor"; }

  // `state`, when given, takes the place of the home's state folder, where
  // readings are kept.
  ProgramCall call(std::vector<std::string> args, bool cache, const fs::path& state = {}) const {
    const fs::path state_home = state.empty() ? home_ / ".local/state" : state;
    std::map<std::string, std::string> env = {{"HOME", home_.string()},
                                              {"XDG_STATE_HOME", state_home.string()},
                                              {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                                              {"XDG_CACHE_HOME", cache_root_.string()},
                                              {"CLAUDE_DATA_PATH", logs_.string()},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"LANG", "C.UTF-8"},
                                              {"TERM", "xterm-256color"}};
    // The same local zone as the caller's, for the reset times.
    if (const char* zone = std::getenv("TZ")) env["TZ"] = zone;
    if (!cache) env["QUARSMITH_NO_CACHE"] = "1";
    return {program_, std::move(args), std::move(env), {}};
  }

  ProgramRun status(bool cache, const fs::path& state = {}) const {
    ProgramRun run = checked(call({"--status"}, cache, state));
    if (std::count(run.output.begin(), run.output.end(), '\n') != 1)
      throw std::runtime_error("--status printed more than one line:\n" + run.output);
    return run;
  }

  // As the assistant runs its status-line command: the object on standard
  // input, with the provider's figures, a window resetting in two hours.
  ProgramRun status_with_input(bool cache) const {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
                             .time_since_epoch()
                             .count();
    ProgramCall with_input = call({"--status"}, cache);
    with_input.input = fmt::format(
        R"({{"session_id":"bench","model":{{"id":"claude-opus-4-1","display_name":"Opus"}},)"
        R"("rate_limits":{{"five_hour":{{"used_percentage":37,"resets_at":{}}},)"
        R"("seven_day":{{"used_percentage":12,"resets_at":{}}}}}}})",
        seconds + 2L * 3600, seconds + 4L * 86400);
    ProgramRun run = checked(with_input);
    if (run.output.rfind("🐺 Offiziell", 0) != 0)
      throw std::runtime_error("--status took no figures from its input:\n" + run.output);
    return run;
  }

  // A state folder without a readings file, and one with the most readings
  // a file keeps: one a minute back from five minutes ago, each of the
  // window then running, so the newest is fresh and carried forward.
  fs::path no_readings_state() const { return home_.parent_path() / "state-no-readings"; }
  fs::path many_readings_state() const { return home_.parent_path() / "state-many-readings"; }
  void prepare_readings_states() const {
    fs::remove_all(no_readings_state());
    fs::create_directories(no_readings_state());
    std::vector<quarsmith::OfficialReading> readings;
    const quarsmith::UtcTime newest = now() - std::chrono::minutes(5);
    for (std::size_t i = quarsmith::READINGS_KEPT_MAX; i-- > 0;) {
      quarsmith::OfficialReading reading;
      reading.read_at = newest - std::chrono::minutes(i);
      const auto window = std::chrono::floor<std::chrono::hours>(reading.read_at);
      reading.figures.five_hour = quarsmith::OfficialWindow{20.0 + static_cast<double>(i % 50),
                                                            window + std::chrono::hours(3)};
      reading.figures.seven_day = quarsmith::OfficialWindow{30.0, newest + std::chrono::hours(80)};
      reading.window_tokens = 200'000.0 + static_cast<double>(i % 50) * 10'000.0;
      reading.week_tokens = 3e6;
      readings.push_back(reading);
    }
    const fs::path folder = many_readings_state() / "quarsmith-monitor";
    fs::remove_all(many_readings_state());
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    std::ofstream(folder / quarsmith::READINGS_FILE, std::ios::binary)
        << quarsmith::encode_readings(readings);
    fs::permissions(folder / quarsmith::READINGS_FILE,
                    fs::perms::owner_read | fs::perms::owner_write);
  }

  ProgramRun export_run(bool cache) const {
    fs::remove(export_file_);
    ProgramRun run = checked(call({"--export", export_file_.string()}, cache));
    fs::remove(export_file_);
    return run;
  }

  ProgramRun first_frame(bool cache) const {
    return quarsmith::bench::first_frame_on_terminal(call({"--no-logo"}, cache), 50, 100,
                                                     std::chrono::seconds(120));
  }

 private:
  static ProgramRun checked(const ProgramCall& call) {
    ProgramRun run = quarsmith::bench::run_on_pipes(call);
    if (run.exit_code != 0) {
      throw std::runtime_error(fmt::format("{} {} ended with {}:\n{}{}", call.program.string(),
                                           fmt::join(call.args, " "), run.exit_code, run.output,
                                           run.error));
    }
    return run;
  }

  fs::path program_, logs_, home_, cache_root_, export_file_;
};

// Both ways of running, each step once with the cache and once without.
void measure(const Runner& runner, const Options& options, const fs::path& grown, Figures& cached,
             Figures& uncached) {
  // Without the cache every run reads everything, seconds a time over a
  // gigabyte: a few runs give its median, and the tool stays within minutes.
  const auto both = [&](Timings Figures::*timings, const auto& step, int run) {
    (cached.*timings).add(step(true));
    if (run < kUncachedRuns) (uncached.*timings).add(step(false));
  };
  const auto status = [&runner](bool cache) { return runner.status(cache); };

  fmt::print(stderr, "cold --status ...\n");
  fs::remove_all(runner.cache_dir());
  uncached.status_line = runner.status(false).output;
  uncached.cache_bytes = bytes_below(runner.cache_dir(), "");
  for (int i = 0; i < kColdRuns; ++i) {
    fs::remove_all(runner.cache_dir());
    both(&Figures::cold_status, status, i);
  }
  cached.cache_bytes = bytes_below(runner.cache_dir(), "");
  cached.status_line = runner.status(true).output;

  fmt::print(stderr, "--export ...\n");
  for (int i = 0; i < kColdRuns; ++i)
    both(
        &Figures::export_time, [&runner](bool cache) { return runner.export_run(cache); }, i);

  fmt::print(stderr, "warm --status, without and with an input object ...\n");
  const auto status_input = [&runner](bool cache) { return runner.status_with_input(cache); };
  cached.status_line_input = runner.status_with_input(true).output;
  uncached.status_line_input = runner.status_with_input(false).output;
  // Taken in turns, so that both meet the same background load.
  for (int i = 0; i < options.runs && !used_up(cached.warm_status, i); ++i) {
    both(&Figures::warm_status, status, i);
    both(&Figures::warm_status_input, status_input, i);
  }

  fmt::print(stderr, "warm --status, no readings file and {} readings ...\n",
             quarsmith::READINGS_KEPT_MAX);
  runner.prepare_readings_states();
  cached.status_line_readings = runner.status(true, runner.many_readings_state()).output;
  if (cached.status_line_readings.rfind("🐺 Offiziell 5h ≈", 0) != 0)
    throw std::runtime_error("--status carried no share forward:\n" + cached.status_line_readings);
  for (int i = 0; i < options.runs && !used_up(cached.warm_many_readings, i); ++i) {
    cached.warm_no_readings.add(runner.status(true, runner.no_readings_state()));
    cached.warm_many_readings.add(runner.status(true, runner.many_readings_state()));
  }

  fmt::print(stderr, "--status after {} new lines ...\n", kLinesPerAppend);
  auto serial = static_cast<std::uint64_t>(now().time_since_epoch().count());
  for (int i = 0; i < options.runs && !used_up(cached.appended_status, i); ++i) {
    append_usage_lines(grown, serial);
    both(&Figures::appended_status, status, i);
  }

  fmt::print(stderr, "dashboard's first frame ...\n");
  for (int i = 0; i < options.frames && !used_up(cached.first_frame, i); ++i)
    both(
        &Figures::first_frame, [&runner](bool cache) { return runner.first_frame(cache); }, i);
}

void print_times(std::string_view title, std::vector<double> Timings::*times, const Figures& cached,
                 const Figures& uncached) {
  const auto row = [&](std::string_view what, Timings Figures::*timings) {
    const auto cell = [&](const Figures& figures) {
      const std::vector<double>& values = figures.*timings.*times;
      return fmt::format("{} x{}", timings_text(values), values.size());
    };
    fmt::print("{:<32} {:>30} {:>30}\n", what, cell(cached), cell(uncached));
  };
  fmt::print("\n{:<32} {:>30} {:>30}\n", title, "cache", "QUARSMITH_NO_CACHE=1");
  row("--status, cold cache", &Figures::cold_status);
  row("--export", &Figures::export_time);
  row("--status, warm cache", &Figures::warm_status);
  row("--status, warm, input object", &Figures::warm_status_input);
  row("--status, warm, no readings", &Figures::warm_no_readings);
  row(fmt::format("--status, warm, {} readings", quarsmith::READINGS_KEPT_MAX),
      &Figures::warm_many_readings);
  row(fmt::format("--status, {} lines added", kLinesPerAppend), &Figures::appended_status);
  row("first frame, --no-logo", &Figures::first_frame);
}

void print_figures(const Figures& cached, const Figures& uncached, std::uint64_t log_bytes) {
  print_times("wall ms: median (low-high) xruns", &Timings::wall, cached, uncached);
  print_times("cpu ms: median (low-high) xruns", &Timings::cpu, cached, uncached);
  // The cold status line against today's export, which reads without a cache.
  const auto ratio = [&uncached](const Figures& figures) {
    return fmt::format("{:.2f}",
                       median(figures.cold_status.wall) / median(uncached.export_time.wall));
  };
  const auto size = [log_bytes](std::uint64_t bytes) {
    return fmt::format("{} B ({:.2f}%)", bytes,
                       100.0 * static_cast<double>(bytes) / static_cast<double>(log_bytes));
  };
  fmt::print("\n{:<32} {:>30} {:>30}\n", "", "cache", "QUARSMITH_NO_CACHE=1");
  fmt::print("{:<32} {:>30} {:>30}\n", "cold --status / export w/o cache", ratio(cached),
             ratio(uncached));
  fmt::print("{:<32} {:>30} {:>30}\n", "cache folder, share of logs", size(cached.cache_bytes),
             size(uncached.cache_bytes));
  const auto input_ratio = [](const Figures& figures) {
    return fmt::format("{:.2f}",
                       median(figures.warm_status_input.wall) / median(figures.warm_status.wall));
  };
  fmt::print("{:<32} {:>30} {:>30}\n", "warm with input / without", input_ratio(cached),
             input_ratio(uncached));
  if (!cached.warm_many_readings.wall.empty()) {
    fmt::print(
        "{:<32} {:>30}\n", "warm with readings / without",
        fmt::format("{:.2f} wall, {:.2f} cpu",
                    median(cached.warm_many_readings.wall) / median(cached.warm_no_readings.wall),
                    median(cached.warm_many_readings.cpu) / median(cached.warm_no_readings.cpu)));
  }
  fmt::print("\n--status with the cache:    {}", cached.status_line);
  fmt::print("--status without the cache: {}", uncached.status_line);
  fmt::print("--status with an input:     {}", cached.status_line_input);
  fmt::print("--status with readings:     {}", cached.status_line_readings);
}

void parse(Options& options, int argc, char** argv) {
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (value <= 0) throw std::invalid_argument(fmt::format("{} needs a number above 0", name));
    if (name == "--megabytes")
      options.megabytes = static_cast<std::uint64_t>(value);
    else if (name == "--runs")
      options.runs = static_cast<int>(value);
    else if (name == "--frames")
      options.frames = static_cast<int>(value);
    else
      throw std::invalid_argument(fmt::format("unknown option {}", name));
  }
  if (argc % 2 == 0) throw std::invalid_argument("an option lacks its value");
}

}  // namespace

int main(int argc, char** argv) {
  return quarsmith::bench::figures_tool_main<Options>(
      argc, argv, "status_figures_tool", "[--megabytes N] [--runs N] [--frames N]", parse,
      [](const Options& options) {
        const Runner runner(options);
        prepare_logs(runner.logs(), options.megabytes);
        quarsmith::bench::write_current_session(runner.logs());
        const fs::path grown = largest_log(runner.logs());
        Figures cached, uncached;
        measure(runner, options, grown, cached, uncached);
        const std::uint64_t log_bytes = bytes_below(runner.logs(), ".jsonl");
        fmt::print("logs: {} B in {}; new lines went to {} ({} B)\n", log_bytes,
                   runner.logs().string(), grown.string(), fs::file_size(grown));
        print_figures(cached, uncached, log_bytes);
      });
}
