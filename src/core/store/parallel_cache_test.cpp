// The caches coded on several threads against the same on one: the same
// bytes for random folders (repeats, refused lines, bytes that are not
// UTF-8, unfinished last lines) through growth and rewrites, and for the
// real logs where present.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/read/incremental_reader.h"
#include "core/store/cached_reader.h"
#include "core/store/parse_cache.h"
#include "doubles/map_environment.h"
#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::TempDir;

std::string random_lines(std::mt19937_64& rng, int count) {
  std::string text;
  for (int n = 0; n < count; ++n) {
    const auto kind = rng() % 30;
    if (kind == 0) {
      text += "not json\n";
    } else if (kind == 1) {
      text += "\xff\xfe\n";
    } else if (kind == 2) {
      text += R"({"partial":)";
    } else {
      const auto id = static_cast<int>(rng() % 150);
      text += quarsmith::testing::usage_line(
          fmt::format("msg_{}", id),
          fmt::format("2025-06-{:02}T10:{:02}:00Z", 1 + id % 28, id % 60), 100 + id,
          7 + static_cast<int>(rng() % 3));
    }
  }
  return text;
}

TEST(ParallelCache, ParseCacheOnThreadsIsTheBytesOfOneThread) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937_64 rng(seed);
    const TempDir dir;
    std::vector<fs::path> paths;
    for (int i = 0; i < 20 + static_cast<int>(seed) * 5; ++i) {
      paths.push_back(dir.path() / fmt::format("p{}", rng() % 4) / fmt::format("f{}.jsonl", i));
      fs::create_directories(paths.back().parent_path());
      std::ofstream(paths.back(), std::ios::binary)
          << random_lines(rng, 1 + static_cast<int>(rng() % 40));
    }
    IncrementalReader reader(dir.path());
    for (int pass = 0; pass < 3; ++pass) {
      reader.read(std::nullopt);
      const auto memories = reader.memories();
      const std::string one = encode_parse_cache("/data", memories, 1);
      for (const std::size_t threads : {2u, 5u, 16u}) {
        EXPECT_EQ(encode_parse_cache("/data", memories, threads), one) << threads;
      }
      for (const fs::path& path : paths) {
        if (rng() % 3 == 0) {
          std::ofstream(path, std::ios::binary | std::ios::app) << random_lines(rng, 3);
        }
      }
    }
  }
  EXPECT_EQ(encode_parse_cache("/data", {}, 4), encode_parse_cache("/data", {}, 1));
}

TEST(ParallelCache, ParseCacheOnThreadsIsTheBytesOfOneThreadOnTheRealLogs) {
  QUARSMITH_SKIP_WITHOUT_REAL_LOGS();
  IncrementalReader reader(quarsmith::testing::real_logs_dir());
  reader.read(std::nullopt);
  const auto memories = reader.memories();
  EXPECT_EQ(encode_parse_cache("/data", memories, 8), encode_parse_cache("/data", memories, 1));
}

// Usage lines long enough that their cache fits within its bound.
std::string padded(std::string lines) {
  const std::string field = "{\"text\":\"" + std::string(2000, 'x') + "\",";
  for (std::size_t at = lines.find("{\"type\""); at != std::string::npos;
       at = lines.find("{\"type\"", at + field.size())) {
    lines.replace(at, 1, field);
  }
  return lines;
}

// Files read on several threads each write their part of the cache as they
// are read, in whatever order they finish, and let go of their details:
// what a later run reads is the cache of a pass on one thread, through
// growth, with the reader's entries the same.
TEST(ParallelCache, WrittenWhileReadingOnThreadsIsTheCacheOfOneThread) {
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937_64 rng(seed);
    const TempDir dir;
    MapEnvironment env;
    env.set("XDG_CACHE_HOME", (dir / "cache").string());
    const fs::path data = dir / "data";
    std::vector<fs::path> paths;
    for (int i = 0; i < 30 + static_cast<int>(seed) * 7; ++i) {
      paths.push_back(data / fmt::format("p{}", rng() % 4) / fmt::format("f{}.jsonl", i));
      fs::create_directories(paths.back().parent_path());
      std::ofstream(paths.back(), std::ios::binary)
          << padded(random_lines(rng, 1 + static_cast<int>(rng() % 40)));
    }
    for (int pass = 0; pass < 3; ++pass) {
      // Both from the cache the pass before left.
      ParseCache cache(env, {data}, OsFamily::LINUX);
      IncrementalReader one(data);
      one.use_threads(1);
      cache.restore(one);
      one.read(std::nullopt);
      IncrementalReader reader(data);
      reader.use_threads(6);
      cache.restore(reader);
      cache.save_while_reading(
          reader, [&] { reader.read(std::nullopt); },
          [](const std::string&, FileMemory& memory) { memory.details.clear(); });
      EXPECT_EQ(reader.stats().entries_loaded, one.stats().entries_loaded);
      EXPECT_EQ(reader.entry_count(), one.entry_count());
      IncrementalReader later(data);
      cache.restore(later);
      std::map<std::string, std::string> want;
      std::map<std::string, std::string> got;
      for (const auto& [path, memory] : one.memories()) parse_cache_part(path, *memory, want[path]);
      for (const auto& [path, memory] : later.memories()) {
        parse_cache_part(path, *memory, got[path]);
      }
      ASSERT_EQ(got.size(), paths.size());
      EXPECT_EQ(got, want);
      for (const fs::path& path : paths) {
        if (rng() % 3 == 0) {
          std::ofstream(path, std::ios::binary | std::ios::app) << padded(random_lines(rng, 3));
        }
      }
    }
  }
}

}  // namespace
}  // namespace quarsmith
