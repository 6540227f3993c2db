// A dashboard that remembers its logs between cycles must show exactly what a
// brand-new reader shows on the same tree at the same moment. This test walks
// random log trees through random changes and compares the two after every
// step: the reader's entries and counters against a fresh TokenTracker, and
// the whole screen and debug log against a fresh dashboard.
#include <date/tz.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "cli/status_command.h"
#include "core/read/incremental_reader.h"
#include "core/read/tracker.h"
#include "core/sessions/usage_summary.h"
#include "core/store/cached_reader.h"
#include "core/store/early_listing.h"
#include "core/store/parse_cache.h"
#include "core/store/summary_cache.h"
#include "core/store/usage_store.h"
#include "core/usage/status_figures.h"
#include "doubles/fixed_clock.h"
#include "doubles/map_environment.h"
#include "doubles/memory_debug_log.h"
#include "recorded_progress.h"
#include "test_support.h"
#include "ui/dashboard_alerts.h"
#include "ui/display.h"
#include "ui/usage_status.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using testing::RecordedProgress;
using testing::TempDir;
using testing::utc;

const UtcTime kStart = utc("2025-06-15T12:30:00");

std::string describe(const UsageEntry& e) {
  return fmt::format("{} {} {}/{}/{}/{} {} {} {}", format_instant(e.timestamp), e.model.value(),
                     e.tokens.input_tokens, e.tokens.output_tokens, e.tokens.cache_read_tokens,
                     e.tokens.cache_write_tokens, e.cost_usd ? fmt::format("{}", *e.cost_usd) : "-",
                     e.request_id.value_or("-"), e.message_id.value_or("-"));
}

std::vector<std::string> describe(const std::vector<UsageEntry>& entries) {
  std::vector<std::string> texts;
  texts.reserve(entries.size());
  for (const UsageEntry& entry : entries) texts.push_back(describe(entry));
  return texts;
}

// Each session with its window, status and entries in their order, as the
// screen's copy holds them.
std::vector<std::string> describe(const std::vector<Session>& sessions) {
  std::vector<std::string> texts;
  for (const Session& session : sessions) {
    texts.push_back(fmt::format("{} - {} {}", format_instant(session.start_time),
                                format_instant(session.end_time), to_string(session.status)));
    for (const UsageEntry& entry : session.entries) texts.push_back("  " + describe(entry));
  }
  return texts;
}

// One dashboard with its own terminal and debug log.
struct Dashboard {
  Dashboard(const MapEnvironment& env, const FixedClock& clock, Config& config)
      : display(config, DisplayContext{env, clock, out, console, debug_log, &testing::berlin_zone(),
                                       [](double) {},
                                       [] {
                                         return TerminalSize{80, 60};
                                       }}) {}
  std::ostringstream out;
  std::istringstream in;
  Console console{out, in, false};
  MemoryDebugLog debug_log;
  QuarsmithDisplay display;
};

// Random logs and random changes to them, all decided by one seed.
class TreeWalk {
 public:
  explicit TreeWalk(std::uint64_t seed) : rng_(seed) {
    fs::create_directories(dir_ / "data");
    env_.set("HOME", (dir_ / "home").string());
    env_.set("CLAUDE_DATA_PATH", (dir_ / "data").string());
    testing::write_file(dir_ / "config.toml",
                        "[general]\nclaude_plan = \"max5\"\n[advanced]\ndebug_mode = true\n");
    config_ = std::make_unique<Config>(
        dir_ / "config.toml", [] { return fs::path(); }, warnings_);
    // No plan and no debug log: the plan is guessed from the usage, and the
    // dashboard may start from the summary cache.
    testing::write_file(dir_ / "plain.toml", "[general]\n");
    plain_config_ = std::make_unique<Config>(
        dir_ / "plain.toml", [] { return fs::path(); }, warnings_);
    // A small pool of records, so that the same record turns up in several
    // files and lines; spread over 40 days, so some lie outside the window.
    for (int i = 0; i < 14; ++i) {
      const UtcTime time = kStart - std::chrono::minutes(pick(40 * 24 * 60));
      records_.push_back({fmt::format("msg_{}", i),
                          time + std::chrono::hours(pick(3) == 0 ? 30 : 0), pick(5000),
                          pick(2000)});
    }
    const int files = 2 + pick(3);
    for (int i = 0; i < files; ++i) create_file();
  }

  /// Log lines this long, so that a cache of them fits its bound.
  void pad_lines(std::size_t length) { padding_ = std::string(length, 'x'); }

  /// How many passes the reader told apart from the one before by dropping
  /// entries or adding them without a full replay.
  struct Shortcuts {
    int dropped = 0;
    int added = 0;
  };

  void run(int steps, Shortcuts& shortcuts) {
    IncrementalReader reader(dir_ / "data");
    Dashboard remembering(env_, clock_, *config_);
    for (int step = 0; step < steps; ++step) {
      // Several changes between two cycles, so that a rewrite, a truncation
      // or a replacement can be followed by growth before the next look.
      std::string change = change_something();
      for (int more = pick(3); more > 0; --more) change += ", " + change_something();
      SCOPED_TRACE(fmt::format("step {}: {}", step, change));
      const Instant since = Instant::from_utc(clock_.now() - std::chrono::hours(24 * 30));

      TokenTracker fresh(dir_ / "data", env_);
      const std::vector<UsageEntry> expected = fresh.load_all_entries(since);
      reader.read(since);
      if (reader.delta()) {
        shortcuts.dropped += reader.delta()->dropped ? 1 : 0;
        shortcuts.added += reader.delta()->added.empty() ? 0 : 1;
      }
      ASSERT_EQ(describe(reader.entries()), describe(expected));
      ASSERT_EQ(reader.stats(), fresh.stats());

      Dashboard brand_new(env_, clock_, *config_);
      brand_new.display.state.last_cost = remembering.display.state.last_cost;
      remembering.display.update_data();
      brand_new.display.update_data();
      ASSERT_EQ(remembering.display.state.error_message, brand_new.display.state.error_message);
      ASSERT_EQ(remembering.display.state.debug_entry_count,
                brand_new.display.state.debug_entry_count);
      ASSERT_EQ(remembering.display.state.debug_file_count,
                brand_new.display.state.debug_file_count);
      ASSERT_EQ(describe(remembering.display.state.current_sessions.list()),
                describe(brand_new.display.state.current_sessions.list()));
      ASSERT_EQ(remembering.display.state.session_totals, brand_new.display.state.session_totals);
      expect_whole_list(remembering.display.state, expected);
      ASSERT_EQ(remembering.display.create_layout_simple(),
                brand_new.display.create_layout_simple());
      ASSERT_EQ(remembering.debug_log.text, brand_new.debug_log.text);
    }
  }

  /// The dashboard holds the sessions no look-back reaches as tallies and
  /// the rest in full: together, what organizing every entry anew gives, and
  /// the budgets sum to the last bit what the whole list sums.
  void expect_whole_list(const DisplayState& state, std::vector<UsageEntry> entries) {
    for (UsageEntry& entry : entries) entry.request_id = entry.message_id = {};
    SessionManager organizer(5, clock_);
    const std::vector<Session> all = organizer.organize_sessions(std::move(entries));
    const UsageSummary whole = summarize_sessions(all, clock_.now());
    const std::vector<SessionTally> none;
    ASSERT_EQ(state.older_sessions ? *state.older_sessions : none, whole.older);
    ASSERT_EQ(describe(state.current_sessions.list()), describe(whole.recent));
    const UtcTime now = clock_.now();
    for (const UtcTime from : {now - std::chrono::hours(24 * 7), now - std::chrono::hours(20),
                               now - std::chrono::hours(3), UtcTime::min()}) {
      ASSERT_EQ(dashboard_tokens_since(state, from), weighted_tokens_since(all, from));
    }
  }

  /// Runs that start from the parse cache, with random harm done to the
  /// cache between them besides the changes to the logs: each run must give
  /// what a run without the cache gives.
  void run_with_cache(int steps, std::map<std::string, int>& harms) {
    MapEnvironment no_cache = env_;
    no_cache.set("QUARSMITH_NO_CACHE", "1");
    const fs::path cache = *ParseCache(env_, {dir_ / "data"}).file();
    const fs::path link_target = dir_ / "link-target";
    testing::write_file(link_target, "not a cache");
    std::string old_copy;
    for (int step = 0; step < steps; ++step) {
      std::string change = change_something();
      for (int more = pick(3); more > 0; --more) change += ", " + change_something();
      const std::string harm = harm_cache(cache, link_target, old_copy);
      ++harms[harm];
      SCOPED_TRACE(fmt::format("step {}: {}; cache: {}", step, change, harm));

      // The status line reads the last 30 days, the export everything.
      std::optional<Instant> since;
      if (pick(2) == 0) since = Instant::from_utc(clock_.now() - std::chrono::hours(24 * 30));
      RecordedProgress fresh_progress;
      TokenTracker fresh(dir_ / "data", env_, &fresh_progress);
      const std::vector<UsageEntry> expected = fresh.load_all_entries(since);
      RecordedProgress progress;
      IncrementalReader reader(dir_ / "data", &progress);
      ParseCache parse_cache(env_, reader.folders());
      parse_cache.restore(reader);
      const bool restored = !reader.memories().empty();
      const std::uint64_t generation = reader.generation();
      reader.read(since);
      // Some file taken from the cache instead of being read.
      if (restored && reader.generation() - generation < reader.memories().size()) {
        ++harms["(spared reading)"];
      }
      parse_cache.save(reader);
      ASSERT_EQ(describe(reader.entries()), describe(expected));
      ASSERT_EQ(reader.stats(), fresh.stats());
      ASSERT_EQ(progress.text, fresh_progress.text);

      Dashboard cached(env_, clock_, *config_);
      Dashboard uncached(no_cache, clock_, *config_);
      cached.display.update_data();
      uncached.display.update_data();
      ASSERT_EQ(cached.display.create_layout_simple(), uncached.display.create_layout_simple());
      ASSERT_EQ(cached.debug_log.text, uncached.debug_log.text);
      ASSERT_EQ(testing::read_file(link_target), "not a cache");
      if (fs::is_regular_file(cache) && !fs::is_symlink(cache) && pick(3) == 0) {
        old_copy = testing::read_file(cache);
      }
    }
  }

  /// Every memory the parse cache `file` holds of a log as it is now is
  /// what reading that log afresh gives, details and record ids included,
  /// however much the run that wrote it let go of afterwards.
  void expect_cache_as_the_logs(const fs::path& file) {
    if (!fs::is_regular_file(fs::symlink_status(file))) return;
    const auto cached = decode_parse_cache(testing::read_file(file),
                                           ParseCache(env_, {dir_ / "data"}).place()->claude_path);
    if (!cached) return;
    IncrementalReader fresh(dir_ / "data");
    fresh.read(std::nullopt);
    for (const auto& [path, memory] : *cached) {
      const FileMemory* now = fresh.memory_of(path);
      if (now == nullptr || memory.failed || now->identity != memory.identity) continue;
      std::string want;
      std::string got;
      parse_cache_part(path, *now, want);
      parse_cache_part(path, memory, got);
      ASSERT_EQ(got, want) << path;
    }
  }

  /// How the status runs of run_status came by their sessions.
  using StatusSources = std::map<SummarySource, int>;

  /// Status lines after single changes, mostly the new records and repeats
  /// an assistant appends while a status line runs after each of its
  /// messages, with random harm done to the summary and the parse cache
  /// between them: each line and JSON object must equal those of a run
  /// without the caches.
  void run_status(int steps, StatusSources& sources, std::map<std::string, int>& harms) {
    MapEnvironment no_cache = env_;
    no_cache.set("QUARSMITH_NO_CACHE", "1");
    const fs::path parse_file = *ParseCache(env_, {dir_ / "data"}).file();
    // The summary and its key file lie beside the parse cache, named by the
    // same digest.
    const std::string digest = parse_file.filename().string().substr(std::string("parse-").size());
    const fs::path summary_file = parse_file.parent_path() / ("summary-" + digest);
    const fs::path key_file = parse_file.parent_path() / ("keys-" + digest);
    const fs::path link_target = dir_ / "link-target";
    testing::write_file(link_target, "not a cache");
    std::map<fs::path, std::string> old_copies;
    // Files of some length, as the caches' bound is a share of it.
    for (const fs::path& file : files_) {
      for (int line = 0; line < 10; ++line) append(file, finish(file) + random_line() + "\n");
    }
    // Many files in many folders, so that a change meets hundreds of
    // unchanged files listed folder beside folder, and one folder large
    // enough that its entries are examined in slices on several threads.
    for (int i = 0; i < 240; ++i) {
      const int folder = pick(3) == 0 ? pick(12) : 0;
      const fs::path path =
          dir_ / "data" / fmt::format("q{}", folder) / fmt::format("g{}.jsonl", next_file_++);
      fs::create_directories(path.parent_path());
      std::string lines;
      for (int line = 0; line < 3; ++line) lines += random_line() + "\n";
      append(path, lines);
      // Some of them change too.
      if (pick(16) == 0) files_.push_back(path);
    }
    for (int step = 0; step < steps; ++step) {
      const std::string change = change_for_status();
      const int which = pick(3);
      const fs::path& cache = which == 0 ? parse_file : which == 1 ? summary_file : key_file;
      const std::string harm =
          pick(3) == 0 ? harm_cache(cache, link_target, old_copies[cache],
                                    which == 0 ? PARSE_CACHE_VERSION : SUMMARY_CACHE_VERSION)
                       : "untouched";
      ++harms[harm];
      SCOPED_TRACE(
          fmt::format("step {}: {}; {}: {}", step, change, cache.filename().string(), harm));
      for (const bool json : {false, true}) {
        SummarySource source = SummarySource::LOGS;
        // Every other step lists the logs while the settings would load.
        std::optional<EarlyListing> early;
        if (step % 2 == 1) early.emplace(env_);
        const std::string cached =
            status_text(*plain_config_, env_, clock_, testing::berlin_zone(), json, false, &source,
                        nullptr, nullptr, nullptr, nullptr, nullptr, early ? &*early : nullptr);
        ++sources[source];
        ASSERT_EQ(cached, status_text(*plain_config_, no_cache, clock_, testing::berlin_zone(),
                                      json, false));
      }
      // A dashboard's first screen may come from the summary, its second
      // from the logs.
      if (pick(2) == 0) {
        Dashboard cached(env_, clock_, *plain_config_);
        Dashboard uncached(no_cache, clock_, *plain_config_);
        for (int cycle = 0; cycle < 2; ++cycle) {
          cached.display.update_data();
          uncached.display.update_data();
          ASSERT_EQ(cached.display.create_layout_simple(), uncached.display.create_layout_simple())
              << "cycle " << cycle;
        }
      }
      ASSERT_EQ(testing::read_file(link_target), "not a cache");
      if (pick(2) == 0) expect_cache_as_the_logs(parse_file);
      for (const fs::path& file : {parse_file, summary_file, key_file}) {
        if (fs::is_regular_file(fs::symlink_status(file)) && pick(3) == 0) {
          old_copies[file] = testing::read_file(file);
        }
      }
    }
  }

 private:
  // Mostly lines appended as the assistant writes them, to the file it
  // wrote last, now and then any other change.
  std::string change_for_status() {
    if (files_.empty()) create_file();
    const fs::path path = pick(4) == 0 ? some_file() : files_.back();
    const int kind = pick(12);
    if (kind < 8) {
      std::string text = finish(path);
      for (int n = 1 + pick(3); n > 0; --n) {
        text += (kind < 6 ? new_record_line(kind < 4) : random_line()) + "\n";
      }
      std::ofstream(path, std::ios::binary | std::ios::app) << text;
      // Written now, which makes it the newest file.
      const auto time = clock_.now() + std::chrono::nanoseconds(++stamp_);
      fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                    std::chrono::time_point_cast<std::chrono::nanoseconds>(time)));
      std::erase(files_, path);
      files_.push_back(path);
      return (kind < 6 ? "append new records to " : "append lines to ") + path.filename().string();
    }
    if (kind == 8) {
      clock_.advance(std::chrono::minutes(pick(90)));
      return "move the clock a little";
    }
    if (kind == 9 && pick(2) == 0) {
      // Replaced by a file of the same size and modification time, other
      // content: only which file it is tells.
      std::string text = testing::read_file(path);
      const std::size_t digit = text.find_first_of("0123456789", text.size() / 2);
      if (digit == std::string::npos) return "nothing";
      text[digit] = text[digit] == '1' ? '2' : '1';
      const fs::path staging = dir_ / "staging.tmp";
      testing::write_file(staging, text);
      fs::last_write_time(staging, fs::last_write_time(path));
      fs::rename(staging, path);
      return "replace keeping size and time " + path.filename().string();
    }
    return change_something();
  }

  std::string harm_cache(const fs::path& cache, const fs::path& link_target,
                         const std::string& old_copy,
                         std::uint32_t version_now = PARSE_CACHE_VERSION) {
    const bool usable = fs::is_regular_file(fs::symlink_status(cache));
    const std::string bytes = usable ? testing::read_file(cache) : "";
    const auto replace = [&](const std::string& content) {
      fs::remove_all(cache);
      testing::write_file(cache, content);
    };
    switch (pick(10)) {
      case 0:
        fs::remove_all(cache);
        return "deleted";
      case 1:
        if (bytes.empty()) break;
        replace(bytes.substr(0, static_cast<std::size_t>(pick(static_cast<int>(bytes.size())))));
        return "truncated";
      case 2: {
        if (bytes.empty()) break;
        std::string flipped = bytes;
        char& byte = flipped[static_cast<std::size_t>(pick(static_cast<int>(bytes.size())))];
        byte = static_cast<char>(static_cast<unsigned char>(byte) ^ (1U << pick(8)));
        replace(flipped);
        return "byte flipped";
      }
      case 3:
        fs::remove_all(cache);
        fs::create_directories(cache);
        return "a directory";
      case 4:
        fs::remove_all(cache);
        fs::create_directories(cache.parent_path());
        fs::create_symlink(link_target, cache);
        return "a link";
      case 5: {
        if (bytes.size() < 12) break;
        // The version follows the eight bytes of the magic.
        std::string older = bytes;
        const std::uint32_t version = version_now - 1;
        std::memcpy(older.data() + 8, &version, sizeof version);
        replace(older);
        return "older version";
      }
      case 6:
        if (old_copy.empty()) break;
        replace(old_copy);
        return "an earlier copy";
      default:
        break;
    }
    return "untouched";
  }

  struct Record {
    std::string id;
    UtcTime time;
    int input;
    int output;
  };

  // Each draw stands in a statement of its own or in braces, which are taken
  // in order: the operands of + are not, and g++ and clang take them in
  // opposite orders, so a seed would walk another way under each.
  int pick(int below) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(below)); }

  std::string line_end() {
    const int kind = pick(10);
    return kind == 0 ? "\r\n" : kind == 1 ? "\r" : "\n";
  }

  std::string random_line() {
    const int kind = pick(12);
    if (kind == 0) return std::string(pick(3), ' ');
    if (kind == 1) return "not json {";
    if (kind == 2) return R"({"requestId":5,"message":{"usage":{"input_tokens":1}}})";
    return record_line(records_[static_cast<std::size_t>(pick(static_cast<int>(records_.size())))],
                       kind);
  }

  // A line of a record never written before, as the assistant adds them:
  // mostly later than every record, sometimes at the same second as the
  // latest, a little before it, or anywhere in the last month. Later lines
  // may repeat it.
  std::string new_record_line(bool later = false) {
    UtcTime latest = records_.front().time;
    for (const Record& record : records_) latest = std::max(latest, record.time);
    latest = std::chrono::floor<std::chrono::seconds>(latest);
    const int kind = later ? (pick(3) == 0 ? 0 : 5) : pick(6);
    const UtcTime time = kind == 0   ? latest
                         : kind == 1 ? latest - std::chrono::seconds(1 + pick(3600))
                         : kind == 2 ? clock_.now() - std::chrono::minutes(pick(30 * 24 * 60))
                                     : latest + std::chrono::seconds(1 + pick(7200));
    records_.push_back({fmt::format("msg_{}", records_.size()), time, pick(5000), pick(2000)});
    return record_line(records_.back(), 3 + pick(9));
  }

  // Repeats of a record may differ outside its key: the first one met wins.
  std::string record_line(const Record& r, int kind) {
    const std::string model = kind == 3   ? "null"
                              : kind == 4 ? R"("claude-opus-4")"
                                          : R"("claude-sonnet-4")";
    std::string line = fmt::format(
        R"({{"message":{{"id":"{}","model":{},"usage":{{"input_tokens":{},"output_tokens":{}}}}},"requestId":"r{}","costUSD":{},"timestamp":"{:%Y-%m-%dT%H:%M:%S}Z"}})",
        r.id, model, r.input, r.output, r.id, pick(100) / 10.0,
        std::chrono::floor<std::chrono::seconds>(r.time));
    if (!padding_.empty()) line.insert(1, R"("padding":")" + padding_ + R"(",)");
    return line;
  }

  std::string random_lines() {
    std::string text;
    for (int n = 1 + pick(4); n > 0; --n) {
      text += random_line();
      text += line_end();
    }
    return text;
  }

  // Each write gets its own modification time, mostly recent, sometimes
  // older than the window.
  void set_time(const fs::path& path) {
    const auto age = std::chrono::minutes(pick(8) == 0 ? pick(45 * 24 * 60) : pick(24 * 60));
    const auto time = clock_.now() - age + std::chrono::nanoseconds(++stamp_);
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                  std::chrono::time_point_cast<std::chrono::nanoseconds>(time)));
  }

  void append(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
    set_time(path);
  }

  void create_file() {
    const fs::path path =
        dir_ / "data" / fmt::format("p{}", pick(2)) / fmt::format("f{}.jsonl", next_file_++);
    fs::create_directories(path.parent_path());
    files_.push_back(path);
    append(path, random_lines());
  }

  fs::path some_file() {
    return files_[static_cast<std::size_t>(pick(static_cast<int>(files_.size())))];
  }

  std::string change_something() {
    if (files_.empty()) create_file();
    const fs::path path = some_file();
    const std::string name = path.filename().string();
    switch (pick(14)) {
      case 0:
      case 1:
        append(path, finish(path) + random_lines());
        return "append to " + name;
      case 2: {
        const std::string line = random_line();
        const std::size_t cut = line.size() / 2;
        append(path, finish(path) + line.substr(0, cut));
        pending_[path] = line.substr(cut) + "\n";
        return "append half a line to " + name;
      }
      case 3: {
        std::string text = testing::read_file(path);
        text.resize(static_cast<std::size_t>(pick(static_cast<int>(text.size()) + 1)));
        pending_.erase(path);
        fs::resize_file(path, text.size());
        set_time(path);
        return "truncate " + name;
      }
      case 4: {
        // Same size, other content: one digit changed.
        std::string text = testing::read_file(path);
        const std::size_t digit = text.find_first_of("0123456789", text.size() / 3);
        if (digit != std::string::npos) text[digit] = text[digit] == '1' ? '2' : '1';
        std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << text;
        set_time(path);
        return "rewrite in place " + name;
      }
      case 5: {
        const fs::path other = dir_ / "staging.tmp";
        testing::write_file(other, random_lines());
        set_time(other);
        fs::rename(other, path);
        pending_.erase(path);
        return "replace by rename " + name;
      }
      case 6:
        fs::remove(path);
        std::erase(files_, path);
        pending_.erase(path);
        return "delete " + name;
      case 7:
        create_file();
        return "create " + files_.back().filename().string();
      case 8:
        set_time(path);
        return "touch " + name;
      case 9:
        clock_.advance(std::chrono::hours(pick(24 * 6)));
        return "move the clock";
      case 10:
        clock_.advance(std::chrono::minutes(pick(12 * 60)));
        return "move the clock a little";
      case 11:
      case 12: {
        std::string text = finish(path);
        for (int n = 1 + pick(3); n > 0; --n) {
          text += new_record_line();
          text += line_end();
        }
        append(path, text);
        return "append new records to " + name;
      }
      default:
        return "nothing";
    }
  }

  // The rest of a half-written line, when there is one.
  std::string finish(const fs::path& path) {
    const auto it = pending_.find(path);
    if (it == pending_.end()) return "";
    std::string rest = std::move(it->second);
    pending_.erase(it);
    return rest;
  }

  std::mt19937_64 rng_;
  TempDir dir_;
  MapEnvironment env_;
  FixedClock clock_{kStart};
  std::ostringstream warnings_;
  std::unique_ptr<Config> config_;
  std::unique_ptr<Config> plain_config_;
  std::vector<Record> records_;
  std::vector<fs::path> files_;
  std::map<fs::path, std::string> pending_;
  int next_file_ = 0;
  std::int64_t stamp_ = 0;
  std::string padding_;
};

TEST(IncrementalRefresh, RememberingEqualsReadingAfreshThroughRandomChanges) {
  TreeWalk::Shortcuts shortcuts;
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    TreeWalk walk(seed);
    walk.run(16, shortcuts);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The walks must reach the passes that skip the full replay.
  EXPECT_GT(shortcuts.dropped, 0);
  EXPECT_GT(shortcuts.added, 0);
}

TEST(IncrementalRefresh, RunsFromTheParseCacheEqualRunsWithoutIt) {
  std::map<std::string, int> harms;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    TreeWalk walk(seed);
    walk.pad_lines(3000);
    walk.run_with_cache(14, harms);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Every kind of harm must have been met, with the cache in use between.
  for (const char* harm : {"deleted", "truncated", "byte flipped", "a directory", "a link",
                           "older version", "an earlier copy", "untouched"}) {
    EXPECT_GT(harms[harm], 0) << harm;
  }
  // The cache must have been of use in a good part of the runs.
  EXPECT_GT(harms["(spared reading)"], 12 * 14 / 8);
}

TEST(IncrementalRefresh, StatusLinesFromTheCachesEqualThoseWithout) {
  TreeWalk::StatusSources sources;
  std::map<std::string, int> harms;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    TreeWalk walk(seed);
    walk.pad_lines(3000);
    walk.run_status(24, sources, harms);
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (const char* harm : {"deleted", "truncated", "byte flipped", "a directory", "a link",
                           "older version", "an earlier copy"}) {
    EXPECT_GT(harms[harm], 0) << harm;
  }
  // Each way of coming by the sessions must have been taken often; new lines
  // the least, as only those of the newest file are filed in (lines added to
  // any other file reorder the listing, which is read afresh).
  EXPECT_GT(sources[SummarySource::CACHE], 10 * 24 / 8);
  EXPECT_GT(sources[SummarySource::NEW_LINES], 10 * 24 / 12);
  EXPECT_GT(sources[SummarySource::LOGS], 10 * 24 / 8);
}

// A pass files entries of one time in its order: newest file first, then
// line by line. A new line of the latest time may join the remembered
// sessions at their end only when it comes from the last file listed that
// holds that time, or one listed after it; otherwise they are built anew.
TEST(IncrementalRefresh, NewLinesOfTheLatestTimeKeepThePassOrder) {
  const std::string padding(4000, 'x');
  const auto line = [&](const std::string& id, int input, const char* time) {
    return fmt::format(
               R"({{"padding":"{}","type":"assistant","message":{{"id":"{}","model":"claude-sonnet-4","usage":{{"input_tokens":{},"output_tokens":1}}}},"requestId":"r-{}","costUSD":0.1,"timestamp":"2025-06-15T{}Z"}})",
               padding, id, input, id, time) +
           "\n";
  };
  const auto set_time = [](const fs::path& path, int minutes_ago) {
    const UtcTime time = kStart - std::chrono::minutes(minutes_ago);
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                  std::chrono::time_point_cast<std::chrono::nanoseconds>(time)));
  };
  // Whether the file listed after the one that grows holds the latest time.
  for (const bool later_file_holds_it : {true, false}) {
    SCOPED_TRACE(later_file_holds_it ? "a later file holds the time" : "no later file holds it");
    const TempDir dir;
    MapEnvironment env;
    env.set("HOME", (dir / "home").string());
    MapEnvironment no_cache = env;
    no_cache.set("QUARSMITH_NO_CACHE", "1");
    const FixedClock clock(kStart);
    const fs::path first = dir / "data" / "p" / "first.jsonl";
    const fs::path second = dir / "data" / "p" / "second.jsonl";
    const char* second_time = later_file_holds_it ? "12:00:00" : "11:00:00";
    testing::write_file(first, line("a1", 10, "12:00:00") + line("a0", 11, "12:00:00"));
    testing::write_file(second, line("b1", 20, second_time) + line("b0", 21, second_time));
    set_time(first, 1);  // listed first
    set_time(second, 2);
    // The order of the entries, by their counts (a summary keeps no ids).
    const auto usage = [&](const MapEnvironment& e, SummarySource& source) {
      SessionManager manager(5, clock);
      std::vector<std::string> order;
      for (const Session& session :
           UsageStore(e, {dir / "data"}, std::nullopt).usage(manager, kStart, &source).recent) {
        for (const UsageEntry& entry : session.entries) {
          order.push_back(
              fmt::format("{} {}", format_instant(entry.timestamp), entry.tokens.input_tokens));
        }
      }
      return order;
    };
    SummarySource source = SummarySource::LOGS;
    usage(env, source);
    std::ofstream(first, std::ios::app | std::ios::binary) << line("new", 30, "12:00:00");
    set_time(first, 0);
    SummarySource unused = SummarySource::LOGS;
    EXPECT_EQ(usage(env, source), usage(no_cache, unused));
    EXPECT_EQ(source, later_file_holds_it ? SummarySource::LOGS : SummarySource::NEW_LINES);
  }
}

}  // namespace
}  // namespace quarsmith
