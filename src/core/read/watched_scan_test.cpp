#include "core/read/watched_scan.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "core/read/incremental_reader.h"
#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::TempDir;
using quarsmith::testing::utc;

std::string usage_line(int id, int second) {
  return fmt::format(
             R"({{"requestId":"req_{0}","timestamp":"2025-06-15T10:{1:02}:{2:02}Z","message":{{"id":"msg_{0}","model":"claude-sonnet-4","usage":{{"input_tokens":{0},"output_tokens":10}}}}}})",
             id, second / 60 % 60, second % 60) +
         "\n";
}

void append(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

std::vector<std::pair<std::string, std::int64_t>> seen(const IncrementalReader& reader) {
  std::vector<std::pair<std::string, std::int64_t>> entries;
  for (const UsageEntry* entry : reader.delivered()) {
    entries.emplace_back(format_instant(entry->timestamp), entry->tokens.input_tokens);
  }
  return entries;
}

// What a plain scan gives now, in the listing's terms.
void expect_as_plain_scan(const LogListing& listing, const std::vector<fs::path>& folders,
                          const std::string& step) {
  std::vector<fs::path> unreadable;
  const std::vector<JsonlFile> plain = scan_jsonl_files(folders, 5, &unreadable);
  ASSERT_EQ(listing.files.size(), plain.size()) << step;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    ASSERT_EQ(listing.files[i].path, plain[i].path) << step << " at " << i;
    ASSERT_EQ(listing.files[i].modified, plain[i].modified) << step << " " << plain[i].path;
    ASSERT_EQ(listing.files[i].identity, plain[i].identity) << step << " " << plain[i].path;
  }
  EXPECT_EQ(listing.unreadable, unreadable) << step;
}

// Random changes to a tree of logs, each followed by a watched scan and a
// plain one, and a reader fed by each: the same files, entries and counters
// throughout.
TEST(WatchedLogScan, GivesWhatAPlainScanGivesOverRandomChanges) {
  TempDir root;
  TempDir outside;
  const std::vector<fs::path> folders = {root / "projects", root / "more"};
  for (const fs::path& folder : folders) fs::create_directories(folder);
  std::mt19937 random(35);
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  std::vector<fs::path> dirs = {folders[0], folders[1]};
  std::vector<fs::path> files;
  const fs::path outside_log = outside / "elsewhere.jsonl";
  append(outside_log, usage_line(0, 0));
  int serial = 1;
  const auto new_name = [&](const char* suffix) { return fmt::format("f{}{}", serial++, suffix); };
  const auto live_dirs = [&] {
    std::erase_if(dirs, [](const fs::path& dir) { return !fs::is_directory(dir); });
    std::erase_if(files,
                  [](const fs::path& file) { return !fs::exists(fs::symlink_status(file)); });
  };

  WatchedLogScan watched(folders);
  IncrementalReader watched_reader(folders);
  IncrementalReader plain_reader(folders);
  UtcTime now = utc("2025-06-15T12:00:00Z");
  int watched_scans = 0;
  for (int step = 0; step < 400; ++step) {
    live_dirs();
    const fs::path dir = dirs[pick(dirs.size())];
    std::string what;
    switch (pick(13)) {
      case 0:
      case 1: {
        files.push_back(dir / new_name(pick(4) == 0 ? ".txt" : ".jsonl"));
        append(files.back(), usage_line(serial, serial));
        what = "create " + files.back().string();
        break;
      }
      case 2:
      case 3:
      case 4:
      case 5:
        if (files.empty()) break;
        {
          const fs::path file = files[pick(files.size())];
          append(file, usage_line(serial, serial % 7));
          ++serial;
          what = "append " + file.string();
        }
        break;
      case 6:
        if (files.empty()) break;
        {
          const fs::path from = files[pick(files.size())];
          const fs::path to = dirs[pick(dirs.size())] / new_name(".jsonl");
          std::error_code error;
          fs::rename(from, to, error);
          if (!error) files.push_back(to);
          what = "rename " + from.string();
        }
        break;
      case 7:
        if (files.empty()) break;
        {
          const fs::path file = files[pick(files.size())];
          fs::remove(file);
          what = "remove " + file.string();
        }
        break;
      case 8: {
        const fs::path made = dir / new_name(pick(5) == 0 ? ".hidden" : "");
        fs::create_directory(pick(5) == 0 ? dir / ("." + made.filename().string()) : made);
        if (fs::is_directory(made)) dirs.push_back(made);
        what = "mkdir " + made.string();
        break;
      }
      case 9:
        if (dirs.size() > 2 && pick(3) == 0) {
          const fs::path gone = dirs[2 + pick(dirs.size() - 2)];
          fs::remove_all(gone);
          what = "rmdir " + gone.string();
        }
        break;
      case 10: {
        // Links to a log outside, to a log inside, to a folder, and a
        // second name of a log.
        const fs::path link = dir / new_name(".jsonl");
        std::error_code error;
        switch (pick(4)) {
          case 0:
            fs::create_symlink(outside_log, link, error);
            break;
          case 1:
            if (!files.empty()) fs::create_symlink(files[pick(files.size())], link, error);
            break;
          case 2:
            fs::create_directory_symlink(dirs[pick(dirs.size())], dir / new_name(""), error);
            break;
          default:
            if (!files.empty()) fs::create_hard_link(files[pick(files.size())], link, error);
            break;
        }
        if (fs::exists(fs::symlink_status(link))) files.push_back(link);
        what = "link " + link.string();
        break;
      }
      case 11:
        // Written outside the tree, behind a link.
        append(outside_log, usage_line(serial, serial % 5));
        ++serial;
        what = "append outside";
        break;
      default:
        // Touched back to a time it had: same size, same time, new content.
        if (!files.empty()) {
          const fs::path file = files[pick(files.size())];
          struct stat before {};
          if (::stat(file.c_str(), &before) == 0) {
            append(file, usage_line(serial++, 3));
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ::utimensat(AT_FDCWD, file.c_str(), times, 0);
          }
          what = "touch " + file.string();
        }
        break;
    }
    if (pick(4) == 0) continue;  // some changes pile up between scans
    now += std::chrono::seconds(3);
    const LogListing& listing = watched.scan(now);
    watched_scans += watched.last_kind() == ScanKind::WATCHED ? 1 : 0;
    expect_as_plain_scan(listing, folders, fmt::format("step {}: {}", step, what));
    const Instant since = Instant::from_utc(utc("2000-01-01T00:00:00Z"));
    watched_reader.read(since, listing);
    plain_reader.read(since);
    ASSERT_EQ(seen(watched_reader), seen(plain_reader)) << step;
    ASSERT_EQ(watched_reader.stats(), plain_reader.stats()) << step;
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Most scans kept the listing: the watch was in use, not bypassed.
  EXPECT_GT(watched_scans, 50);
}

TEST(WatchedLogScan, ListsAnewWhenTheWatchCannotVouchForTheListing) {
  TempDir root;
  fs::create_directories(root / "p");
  append(root / "p" / "a.jsonl", usage_line(1, 1));
  UtcTime now = utc("2025-06-15T12:00:00Z");
  WatchedLogScan scan({root.path()}, true, std::chrono::seconds(60));
  scan.scan(now);
  EXPECT_EQ(scan.last_kind(), ScanKind::FULL);
  ASSERT_TRUE(scan.watching());
  const std::uint64_t first = scan.scan(now).generation;
  EXPECT_EQ(scan.last_kind(), ScanKind::WATCHED);
  append(root / "p" / "a.jsonl", usage_line(2, 2));
  EXPECT_NE(scan.scan(now).generation, first);
  EXPECT_EQ(scan.last_kind(), ScanKind::WATCHED);
  append(root / "p" / "b.jsonl", usage_line(3, 3));
  scan.scan(now);
  EXPECT_EQ(scan.last_kind(), ScanKind::FULL) << "a new file";
  fs::create_directories(root / "q");
  scan.scan(now);
  EXPECT_EQ(scan.last_kind(), ScanKind::FULL) << "a new folder";
  scan.scan(now + std::chrono::seconds(59));
  EXPECT_EQ(scan.last_kind(), ScanKind::WATCHED);
  scan.scan(now + std::chrono::seconds(60));
  EXPECT_EQ(scan.last_kind(), ScanKind::FULL) << "the safety net";
  scan.scan(now);
  EXPECT_EQ(scan.last_kind(), ScanKind::FULL) << "a clock that stepped back";

  // Changes the kernel could not keep: as many as its queue holds and more,
  // in two files in turn, so that none merges with the one before.
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  if (limit_file >> limit && limit < 200000) {
    const std::string line = usage_line(4, 4);
    {
      std::ofstream a(root / "p" / "a.jsonl", std::ios::app);
      std::ofstream b(root / "p" / "b.jsonl", std::ios::app);
      for (long i = 0; i <= limit; ++i) {
        (i % 2 == 0 ? a : b) << line << std::flush;
      }
    }
    const LogListing& listing = scan.scan(now);
    EXPECT_EQ(scan.last_kind(), ScanKind::FULL) << "an overflow";
    expect_as_plain_scan(listing, {root.path()}, "after the overflow");
    scan.scan(now);
    EXPECT_EQ(scan.last_kind(), ScanKind::WATCHED);
  }

  WatchedLogScan unwatched({root.path()}, false);
  unwatched.scan(now);
  unwatched.scan(now);
  EXPECT_EQ(unwatched.last_kind(), ScanKind::FULL);
  EXPECT_FALSE(unwatched.watching());
}

TEST(WatchedLogScan, FailsAsAPlainScanAndListsAnewAfterwards) {
  TempDir root;
  const fs::path missing = root / "missing";
  WatchedLogScan scan({missing});
  const UtcTime now = utc("2025-06-15T12:00:00Z");
  EXPECT_THROW(scan.scan(now), fs::filesystem_error);
  fs::create_directories(missing);
  append(missing / "a.jsonl", usage_line(1, 1));
  expect_as_plain_scan(scan.scan(now), {missing}, "once it exists");
  EXPECT_FALSE(scan.watching()) << "a refused watch waits for the safety net";
  expect_as_plain_scan(scan.scan(now + std::chrono::seconds(60)), {missing}, "watched");
  EXPECT_TRUE(scan.watching());
  fs::remove_all(missing);
  EXPECT_THROW(scan.scan(now + std::chrono::seconds(61)), fs::filesystem_error);
}

TEST(FolderWatch, TrustsOnlyFileSystemsKeptOnThisMachine) {
  struct Case {
    std::int64_t type;
    bool local;
  };
  for (const Case& c : {Case{0xEF53, true}, Case{0x01021994, true}, Case{0x9123683E, true},
                        Case{0x6969, false} /* nfs */, Case{0xFF534D42, false} /* cifs */,
                        Case{0x65735546, false} /* fuse */, Case{0x01021997, false} /* 9p */}) {
    EXPECT_EQ(is_local_file_system(c.type), c.local) << std::hex << c.type;
  }
}

}  // namespace
}  // namespace quarsmith
