// The history archive's figures, measured on the built program and on the
// archive itself, in one run so that every figure meets the same load:
//
//   history_figures_tool BUILD_DIR SCRATCH_DIR [--runs N] [--records N] [--megabytes N]
//
// SCRATCH_DIR holds the homes of the runs (the caller's own home, settings,
// caches and archive are never seen) and a synthetic year of a heavy user's
// records in an archive (1.5 million by default, made once and reused). The
// figures: `--report monthly` from that archive (the logs folder holding
// one small file) against a cold `--export` of the benchmarks' log set
// (QUARSMITH_BENCH_SETS, 1g unless it names another; the cache folder
// emptied first, history off); the archive's bytes per record; what adding
// one more day of records costs; the first report, which sums the year's
// days that no log reaches, and the peak memory of the reports; and a warm `--status` with the
// archive and with `history = false`, in turns, over logs that end now (200 MB by default,
// generated in SCRATCH_DIR and reused for a day, with a session running), as they are and after ten
// new lines each. Times run from the start of the process to its end, wall and processor time. A
// benchmark, never a test: nothing here fails on a slow figure.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "cli/demo_logs.h"
#include "core/read/record_key.h"
#include "core/store/history_archive.h"
#include "core/store/sqlite_db.h"
#include "log_generator.h"
#include "log_sets.h"
#include "program_runs.h"

namespace {

namespace fs = std::filesystem;
using quarsmith::HistoryArchive;
using quarsmith::HistoryPlace;
using quarsmith::HistoryRecord;
using quarsmith::bench::median;
using quarsmith::bench::ProgramCall;
using quarsmith::bench::ProgramRun;
using quarsmith::bench::Timings;

constexpr int kDays = 365;
constexpr std::string_view kMarker = "year.txt";
constexpr auto kRecentLogsLast = std::chrono::hours(24);

quarsmith::UtcTime now() {
  return std::chrono::time_point_cast<quarsmith::Microseconds>(std::chrono::system_clock::now());
}

// Logs that end now, as a status line meets them, with a running session.
fs::path prepare_recent_logs(const fs::path& logs, std::uint64_t megabytes) {
  const fs::path marker = logs / "made.txt";
  if (!quarsmith::bench::generated_lately(marker, megabytes, kRecentLogsLast)) {
    quarsmith::bench::generate_recent_logs(logs, marker, megabytes);
  }
  return quarsmith::bench::write_current_session(logs);
}

void append_lines(const fs::path& file, std::uint64_t& serial) {
  std::string lines;
  for (int i = 0; i < 10; ++i) lines += quarsmith::demo_live_line(now(), serial++) + '\n';
  std::ofstream(file, std::ios::app | std::ios::binary) << lines;
}

std::string cell(const std::vector<double>& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return fmt::format("{:.1f} ({:.1f}-{:.1f}) x{}", median(values), *low, *high, values.size());
}

// Ids shaped like the provider's: a prefix and base-62 text.
std::string id_text(std::mt19937_64& random, std::string_view prefix, int length) {
  static constexpr std::string_view kDigits =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string text(prefix);
  for (int i = 0; i < length; ++i) text += kDigits[random() % kDigits.size()];
  return text;
}

// One day of a heavy user: `count` responses over 20 projects and a few
// dozen conversation files, three models, cache reads most of the tokens.
std::vector<HistoryRecord> day_of_records(int day, int count, std::mt19937_64& random) {
  static const std::array<std::string, 3> kModels = {
      "claude-opus-4-5-20251101", "claude-sonnet-4-5-20250929", "claude-haiku-4-5-20251001"};
  const quarsmith::UtcTime start =
      quarsmith::bench::generated_logs_end() - std::chrono::days(kDays - day);
  std::vector<HistoryRecord> records;
  records.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    HistoryRecord record;
    const std::string response = id_text(random, "msg_01", 22);
    const std::string request = id_text(random, "req_011C", 22);
    record.key = quarsmith::record_key(fmt::format("|{}|{}|{}", response, request, i));
    record.timestamp = quarsmith::Instant::from_utc(
        start + std::chrono::seconds(static_cast<std::int64_t>(i) * 86400 / count));
    record.model = kModels[random() % 10 < 6 ? 0 : (random() % 4 == 0 ? 2 : 1)];
    record.tokens = {static_cast<std::int64_t>(random() % 50),
                     static_cast<std::int64_t>(random() % 2000),
                     static_cast<std::int64_t>(random() % 200'000),
                     static_cast<std::int64_t>(random() % 20'000)};
    record.cache_write_5m = record.tokens.cache_write_tokens;
    record.response_key = quarsmith::record_key(fmt::format("{}|{}", response, request));
    record.request_id = request;
    const int project = static_cast<int>(random() % 20);
    record.project = fmt::format("/home/dev/src/project-{}", project);
    record.log_file = fmt::format(
        "/home/dev/.claude/projects/-home-dev-src-project-{}/{:08x}-4c2e-4f7a-9b1d-{:012x}.jsonl",
        project, day * 7 + static_cast<int>(random() % 7), project);
    record.machine = "desk";
    records.push_back(std::move(record));
  }
  return records;
}

class Runner {
 public:
  Runner(const fs::path& build_dir, const fs::path& scratch, const fs::path& logs)
      : program_(build_dir / "quarsmith-monitor"), scratch_(scratch), logs_(logs) {
    if (!fs::is_regular_file(program_))
      throw std::runtime_error(program_.string() + " is missing: build first");
    for (const auto& [home, history] : {std::pair{"year", true}, std::pair{"on", true},
                                        std::pair{"off", false}, std::pair{"export", false}}) {
      const fs::path settings = scratch_ / home / ".config/quarsmith-monitor/config.toml";
      fs::create_directories(settings.parent_path());
      std::ofstream(settings) << "[general]\nclaude_plan = \"max20\"\n"
                              << (history ? "" : "history = false\n");
    }
    // The year's report reads the archive beside one small log file.
    fs::create_directories(scratch_ / "few-logs/p");
    std::ofstream(scratch_ / "few-logs/p/a.jsonl") << "{\"type\":\"user\"}\n";
  }

  HistoryPlace year_place() const {
    return {scratch_ / "year/.local/share/quarsmith-monitor", "desk"};
  }
  fs::path home(std::string_view name) const { return scratch_ / name; }
  void forget_cache(std::string_view name) const { fs::remove_all(home(name) / "cache"); }

  ProgramRun run(std::string_view home_name, const fs::path& logs,
                 std::vector<std::string> args) const {
    const fs::path home_dir = home(home_name);
    std::map<std::string, std::string> env = {{"HOME", home_dir.string()},
                                              {"XDG_CONFIG_HOME", (home_dir / ".config").string()},
                                              {"XDG_CACHE_HOME", (home_dir / "cache").string()},
                                              {"CLAUDE_DATA_PATH", logs.string()},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"LANG", "C.UTF-8"},
                                              {"QUARSMITH_MACHINE", "desk"}};
    if (const char* zone = std::getenv("TZ")) env["TZ"] = zone;
    const ProgramCall call{program_, args, std::move(env), {}};
    ProgramRun result = quarsmith::bench::run_on_pipes(call);
    if (result.exit_code != 0) {
      throw std::runtime_error(fmt::format("{} {} ended with {}:\n{}{}", program_.string(),
                                           fmt::join(args, " "), result.exit_code, result.output,
                                           result.error));
    }
    return result;
  }

  const fs::path& logs() const { return logs_; }
  fs::path few_logs() const { return scratch_ / "few-logs"; }

 private:
  fs::path program_, scratch_, logs_;
};

// The synthetic year, made when missing or of another size.
double make_year(const Runner& runner, std::int64_t records) {
  const fs::path marker = runner.year_place().dir / kMarker;
  const std::string want = fmt::format("{} records over {} days", records, kDays);
  if (fs::exists(marker)) {
    std::ifstream in(marker);
    std::string have;
    std::getline(in, have);
    if (have == want) return 0;
  }
  fs::remove_all(runner.year_place().dir);
  fmt::print(stderr, "making a year of {} records ...\n", records);
  std::mt19937_64 random(38);
  const auto start = std::chrono::steady_clock::now();
  HistoryArchive archive(runner.year_place());
  for (int day = 0; day < kDays; ++day) {
    archive.add(day_of_records(day, static_cast<int>(records / kDays), random));
  }
  std::ofstream(marker) << want << '\n';
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::int64_t records = 1'500'000;
  std::uint64_t megabytes = 200;
  if (argc < 3) {
    fmt::print(stderr, "usage: {} BUILD_DIR SCRATCH_DIR [--runs N] [--records N]\n", argv[0]);
    return 2;
  }
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--records") records = std::max<std::int64_t>(kDays, std::atoll(argv[i + 1]));
    if (option == "--megabytes")
      megabytes = std::max(1ULL, std::strtoull(argv[i + 1], nullptr, 10));
  }
  try {
    const quarsmith::bench::LogSet largest = quarsmith::bench::largest_prepared_log_set();
    const Runner runner(fs::absolute(argv[1]), fs::absolute(argv[2]), largest.dir);
    const double made_ms = make_year(runner, records);

    const fs::path year_file = runner.year_place().dir / quarsmith::HISTORY_FILE;
    std::int64_t kept = 0;
    {
      HistoryArchive archive(runner.year_place());
      kept = archive.record_count();
    }

    // The first report after the year arrived sums the days no log reaches;
    // every later one reads those sums. The sums are let go first, so that
    // a year made by an earlier run is summed here too.
    {
      quarsmith::SqliteDatabase db(year_file, quarsmith::SqliteDatabase::Mode::READ_WRITE);
      db.busy_timeout(3000);
      db.exec("DELETE FROM span_sums; DELETE FROM summed_spans");
    }
    const ProgramRun first_report = runner.run("year", runner.few_logs(), {"--report", "monthly"});
    // With the index and the sums the first report made, and its journal.
    fs::path journal = year_file;
    journal += "-wal";
    std::error_code no_journal;
    const std::uintmax_t journal_bytes = fs::file_size(journal, no_journal);
    const std::uintmax_t archive_bytes =
        fs::file_size(year_file) + (no_journal ? 0 : journal_bytes);
    const double bytes_per_record = static_cast<double>(archive_bytes) / static_cast<double>(kept);

    const fs::path recent = fs::absolute(argv[2]) / "recent-logs";
    const fs::path live_file = prepare_recent_logs(recent, megabytes);
    // Warm both status homes first.
    runner.run("on", recent, {"--status"});
    runner.run("off", recent, {"--status"});
    auto serial = static_cast<std::uint64_t>(now().time_since_epoch().count());
    Timings report, cold_export, status_on, status_off, grown_on, grown_off;
    std::vector<double> report_peak, export_peak;
    std::vector<double> add_day_ms;
    std::string report_text;
    std::mt19937_64 random(380);
    for (int i = 0; i < runs; ++i) {
      fmt::print(stderr, "round {} of {} ...\n", i + 1, runs);
      const ProgramRun monthly = runner.run("year", runner.few_logs(), {"--report", "monthly"});
      report.add(monthly);
      report_peak.push_back(monthly.peak_mib);
      report_text = monthly.output;
      // In a home of its own: a run that reads every log leaves caches the
      // status homes must not differ by.
      runner.forget_cache("export");
      const ProgramRun exported =
          runner.run("export", runner.logs(),
                     {"--no-logo", "--export", (runner.home("export") / "x.json").string()});
      cold_export.add(exported);
      export_peak.push_back(exported.peak_mib);
      for (int turn = 0; turn < 5; ++turn) {
        status_on.add(runner.run("on", recent, {"--status"}));
        status_off.add(runner.run("off", recent, {"--status"}));
      }
      for (int turn = 0; turn < 5; ++turn) {
        append_lines(live_file, serial);
        grown_on.add(runner.run("on", recent, {"--status"}));
        grown_off.add(runner.run("off", recent, {"--status"}));
      }
      // One more day of a heavy user, added to the year as a run would.
      std::vector<HistoryRecord> day =
          day_of_records(kDays + i, static_cast<int>(records / kDays), random);
      const auto start = std::chrono::steady_clock::now();
      {
        HistoryArchive archive(runner.year_place());
        archive.add(day);
      }
      add_day_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }

    fmt::print("archive: {} records in {} ({} B, {:.1f} B per record){}\n", kept,
               year_file.string(), archive_bytes, bytes_per_record,
               made_ms > 0 ? fmt::format("; made in {:.0f} ms", made_ms) : "");
    fmt::print("logs: {} ({} B) in {}; the status lines' {} MB in {}\n\n", largest.name,
               largest.bytes, largest.dir.string(), megabytes, recent.string());
    const auto row = [](std::string_view what, const Timings& t) {
      fmt::print("{:<40} {:>30} {:>30}\n", what, cell(t.wall), cell(t.cpu));
    };
    fmt::print("{:<40} {:>30} {:>30}\n", "median (low-high) xruns", "wall ms", "cpu ms");
    row("--report monthly, the year's archive", report);
    row("--export, cold cache, history off", cold_export);
    row("--status, warm, with the archive", status_on);
    row("--status, warm, history = false", status_off);
    row("--status, 10 new lines, with the archive", grown_on);
    row("--status, 10 new lines, history = false", grown_off);
    fmt::print("{:<40} {:>30}\n", "adding one day to the year (in-process)", cell(add_day_ms));
    fmt::print("{:<40} {:>30.1f} {:>30.1f}\n", "first report, summing the year (ms)",
               first_report.milliseconds, first_report.cpu_milliseconds);
    fmt::print("{:<40} {:>30} {:>30}\n", "peak MiB: report monthly, first report",
               cell(report_peak), fmt::format("{:.1f}", first_report.peak_mib));
    fmt::print("{:<40} {:>30}\n", "peak MiB: cold export", cell(export_peak));
    fmt::print("\n{:<40} {:>10} {:>10}\n", "ratios", "wall", "cpu");
    fmt::print("{:<40} {:>10.3f} {:>10.3f}\n", "report monthly / cold export",
               median(report.wall) / median(cold_export.wall),
               median(report.cpu) / median(cold_export.cpu));
    fmt::print("{:<40} {:>10.3f} {:>10.3f}\n", "warm status with / without the archive",
               median(status_on.wall) / median(status_off.wall),
               median(status_on.cpu) / median(status_off.cpu));
    fmt::print("{:<40} {:>10.3f} {:>10.3f}\n", "status, new lines, with / without",
               median(grown_on.wall) / median(grown_off.wall),
               median(grown_on.cpu) / median(grown_off.cpu));
    fmt::print("\nthe year's monthly report:\n{}", report_text);
    return 0;
  } catch (const std::exception& error) {
    fmt::print(stderr, "history_figures_tool: {}\n", error.what());
    return 1;
  }
}
