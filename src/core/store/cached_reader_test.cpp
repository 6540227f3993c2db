#include "core/store/cached_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "core/store/parse_cache.h"
#include "core/store/run_notices.h"
#include "core/store/usage_store.h"
#include "doubles/fixed_clock.h"
#include "doubles/map_environment.h"
#include "test_support.h"
#include "utils/cache_files.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::TempDir;
using quarsmith::testing::write_file;

// Lines long enough that their cache fits in a tenth of them.
std::string long_line(const std::string& id, const std::string& time) {
  std::string line = testing::usage_line(id, time, 100, 50);
  line.insert(1, "\"text\":\"" + std::string(5000, 'x') + "\",");
  return line;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

struct CacheSetup {
  CacheSetup() {
    env.set("HOME", (dir / "home").string());
    env.set("XDG_CACHE_HOME", (dir / "cache").string());
    write_file(data / "p" / "a.jsonl", long_line("m1", "2025-06-15T10:00:00Z"));
    write_file(data / "p" / "b.jsonl", long_line("m2", "2025-06-15T11:00:00Z"));
  }
  // One run as the status line makes it: restore, read, save.
  std::uint64_t run(const MapEnvironment& with, std::optional<Instant> since = std::nullopt) {
    IncrementalReader reader(data);
    ParseCache cache(with, {data}, OsFamily::LINUX);
    cache.restore(reader);
    const std::uint64_t restored = reader.generation();
    reader.read(since);
    cache.save(reader);
    return reader.generation() - restored;  // files read
  }
  fs::path file() const { return *ParseCache(env, {data}, OsFamily::LINUX).file(); }

  TempDir dir;
  fs::path data = dir / "data";
  MapEnvironment env;
};

TEST(ParseCacheFile, LivesWhereTheEnvironmentSays) {
  const fs::path data = "/logs";
  const auto dir = [&](const MapEnvironment& env, OsFamily os) {
    const auto file = ParseCache(env, {data}, os).file();
    return file ? file->parent_path().string() : "(none)";
  };
  EXPECT_EQ(dir({{"XDG_CACHE_HOME", "/x"}, {"HOME", "/h"}}, OsFamily::LINUX),
            "/x/quarsmith-monitor");
  EXPECT_EQ(dir({{"XDG_CACHE_HOME", "rel"}, {"HOME", "/h"}}, OsFamily::LINUX),
            "/h/.cache/quarsmith-monitor");
  EXPECT_EQ(dir({{"HOME", "/h"}}, OsFamily::MACOS), "/h/Library/Caches/quarsmith-monitor");
  EXPECT_EQ(dir({{"LOCALAPPDATA", "/l"}}, OsFamily::WINDOWS), "/l/quarsmith-monitor");
  EXPECT_EQ(dir({}, OsFamily::LINUX), "(none)");
  EXPECT_EQ(dir({{"HOME", "/h"}, {"QUARSMITH_NO_CACHE", "1"}}, OsFamily::LINUX), "(none)");
  // One file per list of folders: adding or dropping a folder, or reordering
  // them, never shares a cache with another list.
  const auto file_of = [](const std::vector<fs::path>& folders) {
    return ParseCache(MapEnvironment{{"HOME", "/h"}}, folders, OsFamily::LINUX).file();
  };
  const std::vector<std::vector<fs::path>> lists = {
      {"/a"}, {"/b"}, {"/a", "/b"}, {"/b", "/a"}, {"/a", "/b", "/c"}};
  for (std::size_t i = 0; i < lists.size(); ++i) {
    for (std::size_t j = i + 1; j < lists.size(); ++j)
      EXPECT_NE(file_of(lists[i]), file_of(lists[j]));
  }
  // A lone folder keeps the file it always had.
  EXPECT_EQ(cache_place(MapEnvironment{{"HOME", "/h"}}, {"/a"}, OsFamily::LINUX)->claude_path,
            "/a");
}

TEST(ParseCacheFile, IsTheUsersAloneAndRewrittenOnlyOnChange) {
  CacheSetup setup;
  EXPECT_EQ(setup.run(setup.env), 2U);
  const fs::path file = setup.file();
  EXPECT_EQ(mode_of(file), 0600U);
  EXPECT_EQ(mode_of(file.parent_path()), 0700U);
  const auto inode = [&] {
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_ino;
  };
  const ino_t first = inode();
  EXPECT_EQ(setup.run(setup.env), 0U);
  EXPECT_EQ(inode(), first);  // nothing changed, nothing written

  std::ofstream(setup.data / "p" / "a.jsonl", std::ios::app)
      << long_line("m3", "2025-06-15T12:00:00Z");
  EXPECT_EQ(setup.run(setup.env), 1U);
  EXPECT_NE(inode(), first);
}

TEST(ParseCacheFile, IsNeitherReadNorWrittenWhenTurnedOff) {
  CacheSetup setup;
  MapEnvironment off = setup.env;
  off.set("QUARSMITH_NO_CACHE", "1");
  setup.run(off);
  EXPECT_FALSE(fs::exists(setup.dir / "cache"));
  setup.run(setup.env);
  EXPECT_EQ(setup.run(off), 2U);
}

TEST(ParseCacheFile, NeverGoesThroughALink) {
  CacheSetup setup;
  const fs::path file = setup.file();
  // A link at the file: replaced, its target untouched.
  write_file(setup.dir / "target", "precious");
  fs::create_directories(file.parent_path());
  fs::create_symlink(setup.dir / "target", file);
  setup.run(setup.env);
  EXPECT_EQ(testing::read_file(setup.dir / "target"), "precious");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(setup.run(setup.env), 0U);

  // A link as the directory: not used at all.
  fs::remove_all(setup.dir / "cache");
  fs::create_directories(setup.dir / "elsewhere");
  fs::create_directories(setup.dir / "cache");
  fs::create_directory_symlink(setup.dir / "elsewhere", file.parent_path());
  setup.run(setup.env);
  EXPECT_TRUE(fs::is_empty(setup.dir / "elsewhere"));
}

TEST(ParseCacheFile, SkipsTheWriteWhileAnotherRunWrites) {
  CacheSetup setup;
  const fs::path file = setup.file();
  fs::create_directories(file.parent_path());
  const int lock = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  setup.run(setup.env);
  EXPECT_FALSE(fs::exists(file));
  ::close(lock);
  setup.run(setup.env);
  EXPECT_TRUE(fs::exists(file));
}

TEST(ParseCacheFile, KeepsFilesOutsideTheRunsWindowAndDropsDeletedOnes) {
  CacheSetup setup;
  fs::last_write_time(setup.data / "p" / "b.jsonl",
                      fs::file_time_type::clock::from_sys(testing::utc("2025-01-01T00:00:00")));
  setup.run(setup.env);
  // The status line's window leaves b out; its memory stays for the export.
  setup.run(setup.env, Instant::from_utc(testing::utc("2025-06-01T00:00:00")));
  EXPECT_EQ(setup.run(setup.env), 0U);

  fs::remove(setup.data / "p" / "b.jsonl");
  setup.run(setup.env);
  const auto cached = decode_parse_cache(testing::read_file(setup.file()),
                                         fs::absolute(setup.data).lexically_normal().string());
  ASSERT_TRUE(cached);
  ASSERT_EQ(cached->size(), 1U);
  EXPECT_EQ(fs::path(cached->front().first).filename(), "a.jsonl");
}

TEST(ParseCacheFile, StaysWithinATenthOfTheLogs) {
  CacheSetup setup;
  // Short lines: their memories cannot fit, and the oldest go first.
  std::string short_lines;
  for (int i = 0; i < 40; ++i) {
    short_lines += testing::usage_line("s" + std::to_string(i), "2025-06-15T09:00:00Z", 1, 1);
  }
  write_file(setup.data / "p" / "c.jsonl", short_lines);
  fs::last_write_time(setup.data / "p" / "c.jsonl",
                      fs::file_time_type::clock::from_sys(testing::utc("2025-01-01T00:00:00")));
  setup.run(setup.env);
  std::uint64_t logs = 0;
  for (const auto& file : fs::directory_iterator(setup.data / "p")) logs += file.file_size();
  EXPECT_LE(fs::file_size(setup.file()), logs / 10);
  EXPECT_EQ(setup.run(setup.env), 1U);  // c is read again

  // Nothing fits: no cache at all.
  fs::remove_all(setup.data / "p");
  write_file(setup.data / "p" / "c.jsonl", testing::usage_line("m4", "2025-06-15T09:00:00Z", 1, 1));
  setup.run(setup.env);
  EXPECT_FALSE(fs::exists(setup.file()));
}

// Bytes this process has read so far, as the kernel counts them.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string field;
  std::uint64_t value = 0;
  while (io >> field >> value) {
    if (field == "rchar:") return value;
  }
  return 0;
}

// A cache file grown past the bound (cut "longer", as truncate -s does) is
// neither read nor trusted: the run reads the logs and writes it anew.
TEST(CacheFiles, OneOverTheBoundIsNotRead) {
  if (!fs::exists("/proc/self/io")) GTEST_SKIP() << "no /proc/self/io to count reads with";
  CacheSetup setup;
  // Lines without usage give the bound room for all three files.
  std::string notes;
  for (int i = 0; i < 20; ++i)
    notes += R"({"type":"note","text":")" + std::string(10000, 'n') + "\"}\n";
  write_file(setup.data / "p" / "notes.jsonl", notes);
  MapEnvironment env = setup.env;
  env.set("CLAUDE_DATA_PATH", setup.data.string());
  const UtcTime now = testing::utc("2025-06-15T12:30:00");
  const FixedClock clock(now);
  const auto status = [&] {
    SessionManager manager(5, clock);
    return load_usage_summary(env, manager, now).entry_count();
  };
  ASSERT_EQ(status(), 2U);
  const fs::path dir = setup.file().parent_path();
  constexpr std::uintmax_t kGrown = std::uintmax_t{256} << 20;
  const auto grow = [&](const std::string& prefix) {
    for (const auto& item : fs::directory_iterator(dir)) {
      const std::string name = item.path().filename().string();
      if (name.starts_with(prefix) && name.ends_with(".cache")) {
        fs::resize_file(item, kGrown);
        return true;
      }
    }
    return false;
  };
  // Each file where a run reads it: the parse cache when there is no
  // summary, the summary always, the key file when the logs grew.
  const struct {
    std::string prefix;
    bool without_summary;
    bool logs_grow;
    std::size_t entries;
  } cases[] = {
      {"parse-", true, false, 2},
      {"summary-", false, false, 2},
      {"keys-", false, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    ASSERT_TRUE(grow(c.prefix));
    if (c.without_summary) {
      for (const auto& item : fs::directory_iterator(dir)) {
        if (item.path().filename().string().starts_with("summary-")) fs::remove(item);
      }
    }
    if (c.logs_grow) {
      std::ofstream(setup.data / "p" / "b.jsonl", std::ios::app)
          << long_line("m3", "2025-06-15T12:00:00Z");
    }
    const std::uint64_t before = bytes_read_so_far();
    EXPECT_EQ(status(), c.entries);
    EXPECT_LT(bytes_read_so_far() - before, std::uint64_t{16} << 20);
    for (const auto& item : fs::directory_iterator(dir)) {
      EXPECT_LT(fs::file_size(item), kGrown) << item.path();
    }
  }
}

// What a run killed between writing its temporary file and renaming it would
// leave: the next write of the same cache removes it, under the lock that
// every writer of that cache holds while its temporary file exists.
TEST(CacheFiles, LeftoversOfKilledRunsGoWithTheNextWrite) {
  CacheSetup setup;
  setup.run(setup.env);
  const fs::path file = setup.file();
  const fs::path dir = file.parent_path();
  const std::string name = file.filename().string();
  const std::vector<std::string> leftovers = {"." + name + ".123456789.tmp", "." + name + ".1.tmp"};
  const std::vector<std::string> kept = {"." + name + ".note.tmp", ".other.cache.12.tmp",
                                         name + ".12.tmp"};
  for (const std::string& left : leftovers) write_file(dir / left, std::string(1000, 'x'));
  for (const std::string& other : kept) write_file(dir / other, "x");
  std::ofstream(setup.data / "p" / "a.jsonl", std::ios::app)
      << long_line("m3", "2025-06-15T12:00:00Z");
  setup.run(setup.env);
  for (const std::string& left : leftovers) EXPECT_FALSE(fs::exists(dir / left)) << left;
  for (const std::string& other : kept) EXPECT_TRUE(fs::exists(dir / other)) << other;
}

// The cache a run writes a part at a time is the one made at once from the
// same memories, and a run after it finds every file as it was left.
TEST(ParseCacheFile, WrittenInPartsIsTheCacheMadeAtOnce) {
  CacheSetup setup;
  for (int i = 0; i < 40; ++i) {
    write_file(setup.data / "q" / (std::to_string(i) + ".jsonl"),
               long_line("n" + std::to_string(i), "2025-06-15T09:00:00Z"));
  }
  IncrementalReader reader(setup.data);
  ParseCache cache(setup.env, {setup.data}, OsFamily::LINUX);
  cache.restore(reader);
  reader.read(std::nullopt);
  cache.save(reader);
  const std::string claude_path = cache.place()->claude_path;
  EXPECT_EQ(testing::read_file(setup.file()), encode_parse_cache(claude_path, reader.memories()));
  EXPECT_EQ(setup.run(setup.env), 0U);
}

// Each memory of a cache file as its part's bytes, by path: what a later
// run reads, whatever order the parts came in.
std::map<std::string, std::string> cached_parts(const fs::path& file,
                                                const std::string& claude_path) {
  std::map<std::string, std::string> parts;
  if (!fs::exists(file)) return parts;
  const auto cached = decode_parse_cache(testing::read_file(file), claude_path);
  EXPECT_TRUE(cached) << file;
  if (!cached) return parts;
  for (const auto& [path, memory] : *cached) parse_cache_part(path, memory, parts[path]);
  return parts;
}

// A cache written while the files are read, however much the run lets go
// of afterwards, holds what a save after the pass writes: from nothing,
// over a cache with files changed and added, beside memories the pass's
// window leaves alone, over its bound and with nothing that fits.
TEST(ParseCacheFile, WrittenWhileReadingIsWhatASaveWrites) {
  CacheSetup setup;
  const std::string claude_path =
      ParseCache(setup.env, {setup.data}, OsFamily::LINUX).place()->claude_path;
  const auto both_ways = [&](std::optional<Instant> since) {
    const std::optional<std::string> before =
        fs::exists(setup.file()) ? std::optional(testing::read_file(setup.file())) : std::nullopt;
    const auto put_back = [&] {
      fs::remove(setup.file());
      if (before)
        write_private_file(setup.file().parent_path(), setup.file().filename().string(), *before);
    };
    setup.run(setup.env, since);
    const auto saved = cached_parts(setup.file(), claude_path);
    put_back();
    IncrementalReader reader(setup.data);
    ParseCache cache(setup.env, {setup.data}, OsFamily::LINUX);
    cache.restore(reader);
    std::atomic<int> shed{0};
    cache.save_while_reading(
        reader, [&] { reader.read(since); },
        [&](const std::string&, FileMemory& memory) {
          ++shed;
          memory.details.clear();
          for (UsageEntry& entry : memory.entries) entry.message_id.reset();
        });
    // Nothing thinned is saved again.
    cache.save(reader);
    EXPECT_EQ(cached_parts(setup.file(), claude_path), saved);
    return shed.load();
  };
  for (int i = 0; i < 30; ++i) {
    write_file(setup.data / "q" / (std::to_string(i) + ".jsonl"),
               long_line("n" + std::to_string(i), "2025-06-15T09:00:00Z"));
  }
  EXPECT_EQ(both_ways(std::nullopt), 32);
  std::ofstream(setup.data / "p" / "a.jsonl", std::ios::app)
      << long_line("m3", "2025-06-15T12:00:00Z");
  write_file(setup.data / "p" / "d.jsonl", long_line("m5", "2025-06-15T13:00:00Z"));
  EXPECT_EQ(both_ways(std::nullopt), 2);
  fs::last_write_time(setup.data / "p" / "b.jsonl",
                      fs::file_time_type::clock::from_sys(testing::utc("2025-01-01T00:00:00")));
  both_ways(Instant::from_utc(testing::utc("2025-06-01T00:00:00")));
  ASSERT_TRUE(cached_parts(setup.file(), claude_path).contains((setup.data / "p" / "b.jsonl")));

  std::string short_lines;
  for (int i = 0; i < 400; ++i) {
    short_lines += testing::usage_line("s" + std::to_string(i), "2025-06-15T09:00:00Z", 1, 1);
  }
  write_file(setup.data / "p" / "c.jsonl", short_lines);
  fs::last_write_time(setup.data / "p" / "c.jsonl",
                      fs::file_time_type::clock::from_sys(testing::utc("2025-02-01T00:00:00")));
  both_ways(std::nullopt);
  const auto kept = cached_parts(setup.file(), claude_path);
  EXPECT_FALSE(kept.contains((setup.data / "p" / "c.jsonl").string()));
  EXPECT_TRUE(kept.contains((setup.data / "p" / "a.jsonl").string()));

  fs::remove_all(setup.data);
  write_file(setup.data / "p" / "e.jsonl", testing::usage_line("m4", "2025-06-15T09:00:00Z", 1, 1));
  both_ways(std::nullopt);
  EXPECT_FALSE(fs::exists(setup.file()));
}

// When another run holds the cache's lock, the pass runs as ever and lets
// go of nothing; its save afterwards is skipped as before.
TEST(ParseCacheFile, ReadingWhileAnotherRunWritesThinsNothing) {
  CacheSetup setup;
  setup.run(setup.env);
  const fs::path lock_path = setup.file().string() + ".lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  std::ofstream(setup.data / "p" / "a.jsonl", std::ios::app)
      << long_line("m3", "2025-06-15T12:00:00Z");
  IncrementalReader reader(setup.data);
  ParseCache cache(setup.env, {setup.data}, OsFamily::LINUX);
  cache.restore(reader);
  bool read = false;
  bool shed = false;
  cache.save_while_reading(
      reader,
      [&] {
        read = true;
        reader.read(std::nullopt);
      },
      [&](const std::string&, FileMemory&) { shed = true; });
  ::close(lock);
  EXPECT_TRUE(read);
  EXPECT_FALSE(shed);
  EXPECT_EQ(reader.entry_count(), 3U);
}

// Others who may write the cache folder could delete the caches or plant
// lock files that stop every write: such a folder is not used at all.
TEST(CacheFiles, AFolderOthersMayWriteIsNotUsed) {
  const struct {
    fs::perms mode;
    bool used;
  } cases[] = {
      {fs::perms::owner_all, true},
      {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
           fs::perms::others_read | fs::perms::others_exec,
       true},
      {fs::perms::all, false},
      {fs::perms::owner_all | fs::perms::group_write, false},
      {fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    CacheSetup setup;
    const fs::path file = setup.file();
    const fs::path dir = file.parent_path();
    fs::create_directories(dir);
    fs::permissions(dir, c.mode);
    setup.run(setup.env);
    EXPECT_EQ(fs::exists(file), c.used);
    EXPECT_EQ(cache_place(setup.env, {setup.data}, OsFamily::LINUX).has_value(), c.used);
    EXPECT_EQ(cache_dir_refusal(dir).has_value(), !c.used);
    const std::vector<std::string> notices = run_notices(setup.env, {}, OsFamily::LINUX);
    if (c.used) {
      EXPECT_TRUE(notices.empty());
    } else {
      ASSERT_EQ(notices.size(), 1U);
      EXPECT_EQ(notices.front(), "⚠️  Cache folder " + dir.string() +
                                     " not used: it is writable by group or others; running "
                                     "without the cache");
    }
    // Planted by someone else: a cache and a lock; neither is touched.
    if (!c.used) {
      write_file(file, "planted");
      setup.run(setup.env);
      EXPECT_EQ(testing::read_file(file), "planted");
    }
  }
}

TEST(ParseCacheFile, TwoRunsWritingAtOnceLeaveACacheThatLoads) {
  CacheSetup setup;
  const std::map<std::string, std::string> env = {
      {"HOME", (setup.dir / "home").string()},
      {"XDG_CACHE_HOME", (setup.dir / "cache").string()},
      {"CLAUDE_DATA_PATH", setup.data.string()},
      {"TZ", "UTC"}};
  // Each side changes its own log before every run, so every run writes.
  const auto side = [&](const std::string& name) {
    for (int i = 0; i < 100; ++i) {
      std::ofstream(setup.data / "p" / name, std::ios::app)
          << long_line(name + std::to_string(i), "2025-06-15T12:00:00Z");
      const auto result = testing::run_program({"--status"}, env);
      if (result.exit_code != 0) ADD_FAILURE() << result.error;
    }
  };
  std::thread other(side, "a.jsonl");
  side("b.jsonl");
  other.join();
  const auto cached = decode_parse_cache(testing::read_file(setup.file()),
                                         fs::absolute(setup.data).lexically_normal().string());
  EXPECT_TRUE(cached);
  for (const auto& entry : fs::directory_iterator(setup.file().parent_path())) {
    EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
  }
}

}  // namespace
}  // namespace quarsmith
