#include "log_sets.h"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "cli/demo_logs.h"

namespace quarsmith::bench {

namespace {

namespace fs = std::filesystem;

// Bump when the generator's output changes, so cached folders are rewritten
// (3: streaming lines with partial output counts). Each version has folders
// of its own, so that checkouts of different versions on one machine do not
// rewrite each other's sets over and over.
constexpr int kGeneratorVersion = 3;

UtcTime utc_now() {
  return std::chrono::time_point_cast<Microseconds>(std::chrono::system_clock::now());
}

std::string describe(const GeneratedLogs& logs) {
  return fmt::format(
      "version {} files {} lines {} usage_lines {} distinct {} bytes {} responses {}",
      kGeneratorVersion, logs.files, logs.lines, logs.usage_lines, logs.distinct_records,
      logs.bytes, logs.responses);
}

std::optional<GeneratedLogs> read_marker(const fs::path& marker) {
  std::ifstream in(marker);
  std::string word;
  int version = 0;
  if (!(in >> word >> version) || version != kGeneratorVersion) return std::nullopt;
  std::map<std::string, std::uint64_t> values;
  std::uint64_t value = 0;
  while (in >> word >> value) values[word] = value;
  GeneratedLogs logs{values["files"],    values["lines"], values["usage_lines"],
                     values["distinct"], values["bytes"], values["responses"]};
  if (logs.files == 0) return std::nullopt;
  return logs;
}

void ensure_logs(LogSet& set) {
  const fs::path marker = set.dir / "generated.txt";
  if (const auto cached = read_marker(marker)) {
    set.expected = *cached;
    return;
  }
  fmt::print(stderr, "generating {} of logs in {} ...\n", set.name, set.dir.string());
  // Files left from an earlier generation would otherwise mix with the new ones and make the
  // counts wrong.
  fs::remove_all(set.dir);
  fs::create_directories(set.dir);
  LogGeneratorOptions options;
  options.total_bytes = set.bytes;
  options.end = generated_logs_end();
  set.expected = generate_logs(set.dir, options);
  // Written last: if generation throws or is interrupted, no marker exists and the next run starts
  // the folder over.
  std::ofstream(marker) << describe(set.expected) << '\n';
}

// `field` includes the colon, as the number is parsed just after it. The kernel reports kB, so
// "VmRSS: 2048 kB" gives 2.0; a field that is not found gives -1.
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtod(line.c_str() + std::strlen(field) + 1, nullptr) / 1024.0;
  }
  return -1.0;
}

}  // namespace

UtcTime generated_logs_end() {
  return UtcTime{std::chrono::sys_days{std::chrono::year{2025} / 11 / 30}};
}

std::vector<LogSet> prepared_log_sets() {
  const char* base_env = std::getenv("QUARSMITH_BENCH_LOGS");
  const fs::path base = base_env != nullptr && *base_env != '\0'
                            ? fs::path(base_env)
                            : fs::path("/tmp/quarsmith-bench-logs");
  const char* sets_env = std::getenv("QUARSMITH_BENCH_SETS");
  std::stringstream list(sets_env != nullptr ? sets_env : "50m,1g");
  std::vector<LogSet> sets;
  std::string name;
  while (std::getline(list, name, ',')) {
    const fs::path dir = base / fmt::format("{}-v{}", name, kGeneratorVersion);
    if (name == "50m") sets.push_back({name, 50ull << 20, dir, {}, 10});
    if (name == "1g") sets.push_back({name, 1ull << 30, dir, {}, 5});
  }
  for (LogSet& set : sets) ensure_logs(set);
  return sets;
}

double peak_memory_mib(const std::function<void()>& work) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Whatever is still buffered would otherwise be written by both processes.
  std::fflush(nullptr);
  std::cout.flush();
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    close(fds[0]);
    // "5" resets the peak to the current size (Linux 4.0 and later).
    std::ofstream("/proc/self/clear_refs") << "5" << std::flush;
    const double start = status_mib("VmRSS:");
    work();
    // With 40 MiB resident at the start and a peak of 65 MiB, the result is 25.
    const double peak = status_mib("VmHWM:") - start;
    const ssize_t written = write(fds[1], &peak, sizeof peak);
    // _exit skips the exit handlers and static destructors inherited from the parent.
    _exit(written == static_cast<ssize_t>(sizeof peak) ? 0 : 1);
  }
  // While the parent held this end open, the read below would never see the end of the pipe if the
  // child died without writing.
  close(fds[1]);
  double peak = -1;
  const ssize_t got = read(fds[0], &peak, sizeof peak);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof peak) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the measuring child failed");
  }
  return peak;
}

LogSet largest_prepared_log_set() {
  if (std::getenv("QUARSMITH_BENCH_SETS") == nullptr) setenv("QUARSMITH_BENCH_SETS", "1g", 1);
  const std::vector<LogSet> sets = prepared_log_sets();
  if (sets.empty()) throw std::runtime_error("QUARSMITH_BENCH_SETS names no log set");
  return *std::max_element(sets.begin(), sets.end(),
                           [](const auto& a, const auto& b) { return a.bytes < b.bytes; });
}

bool generated_lately(const fs::path& marker, std::uint64_t megabytes, std::chrono::hours last) {
  std::ifstream in(marker);
  std::uint64_t made_for = 0;
  std::int64_t made_at = 0;
  return in >> made_for >> made_at && made_for == megabytes &&
         std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(made_at) < last;
}

void generate_recent_logs(const fs::path& logs, const fs::path& marker, std::uint64_t megabytes) {
  fmt::print(stderr, "generating {} MB of logs in {} ...\n", megabytes, logs.string());
  fs::remove_all(logs);
  LogGeneratorOptions generator;
  generator.total_bytes = megabytes << 20;
  generator.end = utc_now();
  generate_logs(logs, generator);
  std::ofstream(marker) << megabytes << ' '
                        << std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())
                        << '\n';
}

fs::path write_current_session(const fs::path& logs) {
  fs::path file = demo_log_file(logs);
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::trunc | std::ios::binary);
  for (const std::string& line : demo_history(utc_now())) out << line << '\n';
  return file;
}

}  // namespace quarsmith::bench
