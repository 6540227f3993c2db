// The reading pass on several threads against the same pass on one: every
// entry, counter, progress report and file memory the same, on random
// folders through growth and rewrites, and on the real logs where present.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/read/incremental_reader.h"
#include "recorded_progress.h"
#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::RecordedProgress;
using quarsmith::testing::TempDir;

std::string describe(const UsageEntry& e) {
  return fmt::format("{} {} {}/{}/{}/{} {} {} {}", format_instant(e.timestamp), e.model.value(),
                     e.tokens.input_tokens, e.tokens.output_tokens, e.tokens.cache_read_tokens,
                     e.tokens.cache_write_tokens, e.cost_usd ? fmt::format("{}", *e.cost_usd) : "-",
                     e.request_id.value_or("-"), e.message_id.value_or("-"));
}

// Everything a pass gives that a caller can see.
std::vector<std::string> outcome(const IncrementalReader& reader,
                                 const RecordedProgress& progress) {
  std::vector<std::string> lines{reader.stats().summary(), progress.text};
  for (const UsageEntry* entry : reader.delivered()) lines.push_back(describe(*entry));
  for (const auto& [path, memory] : reader.pass_files()) {
    lines.push_back(fmt::format("{} {} lines, {} entries, {} finished, resume {}, failed {} {}",
                                *path, memory->lines.size(), memory->entries.size(),
                                memory->finished_lines, memory->resume_offset, memory->failed,
                                memory->failure));
    for (const LineMemory& line : memory->lines) {
      lines.push_back(fmt::format("  {} {} {}", static_cast<int>(line.kind), line.line_number,
                                  to_hex(line.key)));
    }
  }
  return lines;
}

class RandomLogs {
 public:
  explicit RandomLogs(std::uint64_t seed) : rng_(seed) {}

  void create(const fs::path& root, int files) {
    for (int i = 0; i < files; ++i) {
      const fs::path path = root / fmt::format("p{}", pick(5)) / fmt::format("f{}.jsonl", i);
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << lines(1 + pick(40));
      paths_.push_back(path);
    }
  }

  // Appends to some files, now and then half a line or a rewrite.
  void change() {
    for (const fs::path& path : paths_) {
      const int kind = pick(6);
      if (kind == 0) std::ofstream(path, std::ios::binary | std::ios::app) << lines(1 + pick(5));
      if (kind == 1) std::ofstream(path, std::ios::binary | std::ios::app) << R"({"partial":)";
      if (kind == 2) std::ofstream(path, std::ios::binary | std::ios::trunc) << lines(pick(8));
    }
  }

 private:
  int pick(int below) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(below)); }

  std::string lines(int count) {
    std::string text;
    for (int n = 0; n < count; ++n) {
      const int kind = pick(30);
      if (kind == 0) {
        text += "not json\n";
      } else if (kind == 1) {
        text += "\xff\xfe\n";
      } else if (kind == 2) {
        text += "\n";
      } else {
        // A small pool of records, so that many lines repeat one.
        const int id = pick(150);
        text += quarsmith::testing::usage_line(
            fmt::format("msg_{}", id),
            fmt::format("2025-06-{:02}T10:{:02}:00Z", 1 + id % 28, id % 60), 100 + id,
            7 + pick(3) * (kind % 2));
      }
    }
    return text;
  }

  std::mt19937_64 rng_;
  std::vector<fs::path> paths_;
};

TEST(ParallelRead, ThreadsGiveThePassOfOneThreadOnRandomFolders) {
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    const TempDir dir;
    RandomLogs logs(seed);
    logs.create(dir.path(), 10 + static_cast<int>(seed) * 4);
    RecordedProgress one_progress, many_progress;
    IncrementalReader one(dir.path(), &one_progress);
    IncrementalReader many(dir.path(), &many_progress);
    one.use_threads(1);
    many.use_threads(2 + seed % 6);
    for (int pass = 0; pass < 4; ++pass) {
      SCOPED_TRACE(fmt::format("pass {}", pass));
      one_progress.text.clear();
      many_progress.text.clear();
      EXPECT_EQ(one.read(std::nullopt), many.read(std::nullopt));
      ASSERT_EQ(outcome(many, many_progress), outcome(one, one_progress));
      logs.change();
    }
  }
}

// What take_entries hands over, chunk by chunk.
std::vector<std::string> taken(IncrementalReader& reader) {
  std::vector<std::string> lines;
  for (const std::vector<UsageEntry>& chunk : reader.take_entries()) {
    lines.push_back(fmt::format("chunk of {}", chunk.size()));
    for (const UsageEntry& entry : chunk) lines.push_back(describe(entry));
  }
  return lines;
}

TEST(ParallelRead, EntriesAreTakenAsOnOneThread) {
  // Also with every file listed twice (its folder given twice), where one
  // memory stands at two places and only the first delivers, and with a
  // bound that holds some entries back.
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    const TempDir dir;
    RandomLogs logs(seed);
    logs.create(dir.path(), 10 + static_cast<int>(seed) * 6);
    const bool twice = seed % 2 == 0;
    const std::vector<fs::path> folders =
        twice ? std::vector<fs::path>{dir.path(), dir.path()} : std::vector<fs::path>{dir.path()};
    const std::optional<Instant> since =
        seed % 3 == 0 ? std::optional(Instant::from_utc(testing::utc("2025-06-14T00:00:00")))
                      : std::nullopt;
    IncrementalReader one(folders);
    IncrementalReader many(folders);
    one.use_threads(1);
    many.use_threads(2 + seed % 6);
    one.read(since);
    many.read(since);
    if (twice) {
      ASSERT_GT(many.pass_files().size(), 10u + seed * 6);
    }
    const std::vector<std::string> expected = taken(one);
    EXPECT_GT(expected.size(), 1u);
    EXPECT_EQ(taken(many), expected);
  }
}

TEST(ParallelRead, ThreadsGiveThePassOfOneThreadOnTheRealLogs) {
  QUARSMITH_SKIP_WITHOUT_REAL_LOGS();
  RecordedProgress one_progress, many_progress;
  IncrementalReader one(quarsmith::testing::real_logs_dir(), &one_progress);
  IncrementalReader many(quarsmith::testing::real_logs_dir(), &many_progress);
  one.use_threads(1);
  many.use_threads(8);
  one.read(std::nullopt);
  many.read(std::nullopt);
  EXPECT_EQ(outcome(many, many_progress), outcome(one, one_progress));
}

}  // namespace
}  // namespace quarsmith
