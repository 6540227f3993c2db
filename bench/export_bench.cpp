// Export speed and memory: writes many sessions as JSON and CSV into a
// temporary directory. Memory counters (MiB): `entries` is what the entries
// themselves occupy, `rss_before` the process before the first export,
// `peak_rss` its high-water mark after all exports. The high-water mark is
// per process: run one case at a time (--benchmark_filter) to read it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/export_writer.h"
#include "utils/clock.h"
#include "utils/local_zone.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;

constexpr int kEntriesPerSession = 200;

// Only the index drives the values, so each run exports the same data. 10,000 entries give 50
// sessions of 200, starting five hours apart; a count that is no multiple of 200 leaves a shorter
// last session, for which the reserve adds one.
std::vector<Session> make_sessions(int entry_count) {
  std::vector<Session> sessions;
  sessions.reserve(static_cast<std::size_t>(entry_count) / kEntriesPerSession + 1);
  const UtcTime first = std::chrono::floor<std::chrono::hours>(UtcTime{std::chrono::hours{480000}});
  // A year has 8,760 hours; the largest case, 1,000 sessions five hours apart, covers 5,000, so no
  // entry lies after `now`.
  const UtcTime now = first + std::chrono::hours{24 * 365};
  for (int i = 0; i < entry_count; ++i) {
    if (i % kEntriesPerSession == 0) {
      const Instant start =
          Instant::from_utc(first + std::chrono::hours{5} * (i / kEntriesPerSession));
      sessions.emplace_back(start, start);
      sessions.back().entries.reserve(kEntriesPerSession);
    }
    Session& session = sessions.back();
    // The last entry of a session falls at 199 * 60 + 7 = 11,947 seconds, about 3 h 19 min, well
    // before the next session starts.
    const Instant when = Instant::from_utc(session.start_time.utc +
                                           std::chrono::seconds{(i % kEntriesPerSession) * 60 + 7});
    const ModelType model = i % 3 == 0 ? ModelType::OPUS_4 : ModelType::SONNET_4;
    const TokenCount tokens{1000 + i % 97, 300 + i % 61, 20000 + i % 1013, 1500 + i % 17};
    std::optional<double> cost;
    // Odd entries have no cost, so the export meets both cases; entry 0 has a cost of 0, which
    // differs from none.
    if (i % 2 == 0) cost = 0.001 * (i % 113);
    session.add_entry(UsageEntry{when, model, tokens, cost,
                                 "req_011CQ" + std::to_string(1000000000 + i) + "abcdefgh",
                                 "msg_01" + std::to_string(1000000000 + i) + "abcdefghijk"},
                      now);
  }
  return sessions;
}

double entries_mib(const std::vector<Session>& sessions) {
  std::size_t bytes = 0;
  for (const Session& session : sessions) {
    bytes += sizeof(Session) + session.entries.capacity() * sizeof(UsageEntry);
    for (const UsageEntry& entry : session.entries) {
      // Each id is a block of its length and its bytes.
      bytes += sizeof(std::uint32_t) + entry.request_id.value_or("").size() +
               sizeof(std::uint32_t) + entry.message_id.value_or("").size();
    }
  }
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double current_rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  // statm counts in pages, taken as 4,096 bytes each. If it can't be read, the result is 0.
  return static_cast<double>(pages_resident) * 4096.0 / (1024.0 * 1024.0);
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB, so one division makes MiB.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void export_benchmark(benchmark::State& state, const char* format) {
  const std::vector<Session> sessions = make_sessions(static_cast<int>(state.range(0)));
  std::string pattern = (fs::temp_directory_path() / "quarsmith-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so `dir` can be built only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const fs::path dir = pattern;
  const fs::path target = dir / "export.out";
  const SystemClock clock;
  const ProcessLocalZone zone;
  // Read after make_sessions, so the sessions are already part of this figure.
  const double rss_before = current_rss_mib();
  for (auto _ : state) export_sessions(sessions, format, target, clock, &zone);
  state.counters["entries_MiB"] = entries_mib(sessions);
  state.counters["rss_before_MiB"] = rss_before;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["file_MiB"] = static_cast<double>(fs::file_size(target)) / (1024.0 * 1024.0);
  // range(0) is the entry count, so the rate reads as entries per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  fs::remove_all(dir);
}

void BM_ExportJson(benchmark::State& state) {
  export_benchmark(state, "json");
}
void BM_ExportCsv(benchmark::State& state) {
  export_benchmark(state, "csv");
}

BENCHMARK(BM_ExportJson)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsv)->Arg(10000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarsmith

BENCHMARK_MAIN();
