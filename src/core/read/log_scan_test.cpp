#include "core/read/log_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/read/log_places.h"
#include "doubles/map_environment.h"
#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::TempDir;
using quarsmith::testing::write_file;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(JsonlSuffix, NameRules) {
  for (const char* name : {"a.jsonl", "a.b.jsonl", ".notes.jsonl", "..jsonl"}) {
    EXPECT_TRUE(has_jsonl_suffix(name)) << name;
  }
  for (const char* name : {".jsonl", "a.JSONL", "a.jsonl.bak", "jsonl", "a.jsonl.", "a_jsonl"}) {
    EXPECT_FALSE(has_jsonl_suffix(name)) << name;
  }
}

// Relative paths of the found files, for readable comparisons.
std::vector<std::string> relative(const std::vector<fs::path>& files, const fs::path& base) {
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const fs::path& file : files) out.push_back(file.lexically_relative(base).string());
  return out;
}

void set_mtime(const fs::path& path, int seconds_after_2025) {
  using namespace std::chrono;
  const auto when = sys_days{2025y / 1 / 1} + seconds{seconds_after_2025};
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(when));
}

TEST(FindJsonlFiles, FindsFilesByNameAndSkipsHiddenDirectories) {
  TempDir tmp;
  const char* files[] = {"a.jsonl",     "a.b.jsonl",    ".notes.jsonl",    ".jsonl",     "a.JSONL",
                         "a.jsonl.bak", ".git/x.jsonl", "p/.hidden.jsonl", "p/q/r.jsonl"};
  int age = 0;
  for (const char* name : files) {
    write_file(tmp / name, "{}\n");
    set_mtime(tmp / name, 100 - age++);  // listed order is newest first
  }
  fs::create_directories(tmp / "dir.jsonl");
  fs::create_symlink(tmp / "gone", tmp / "broken.jsonl");
  write_file(tmp / ".store/target", "{}\n");  // not listed itself: hidden directory
  set_mtime(tmp / ".store/target", 97);
  fs::create_symlink(tmp / ".store/target", tmp / "link.jsonl");

  const auto found = relative(find_jsonl_files(tmp.path()), tmp.path());
  EXPECT_THAT(found, ElementsAre("a.jsonl", "a.b.jsonl", ".notes.jsonl", "link.jsonl",
                                 "p/.hidden.jsonl", "p/q/r.jsonl"));
}

TEST(FindJsonlFiles, DepthLimit) {
  TempDir tmp;
  write_file(tmp / "1/2/3/4/5/five.jsonl", "");
  write_file(tmp / "1/2/3/4/5/6/six.jsonl", "");
  write_file(tmp / "top.jsonl", "");
  set_mtime(tmp / "top.jsonl", 2);
  set_mtime(tmp / "1/2/3/4/5/five.jsonl", 1);
  EXPECT_THAT(relative(find_jsonl_files(tmp.path()), tmp.path()),
              ElementsAre("top.jsonl", "1/2/3/4/5/five.jsonl"));
  EXPECT_THAT(relative(find_jsonl_files(tmp.path(), 0), tmp.path()), ElementsAre("top.jsonl"));
  EXPECT_EQ(find_jsonl_files(tmp.path(), 6).size(), 3u);
}

TEST(FindJsonlFiles, EqualTimesKeepScanOrderAndTimesAreReported) {
  TempDir tmp;
  for (const char* name : {"c.jsonl", "a.jsonl", "e.jsonl", "b.jsonl", "d.jsonl"}) {
    write_file(tmp / name, "");
    set_mtime(tmp / name, 50);
  }
  write_file(tmp / "new.jsonl", "");
  set_mtime(tmp / "new.jsonl", 60);
  std::vector<std::string> scan_order{"new.jsonl"};
  for (const auto& entry : fs::directory_iterator(tmp.path())) {
    if (entry.path().filename() != "new.jsonl") scan_order.push_back(entry.path().filename());
  }
  const auto files = scan_jsonl_files(tmp.path());
  std::vector<fs::path> paths;
  paths.reserve(files.size());
  for (const auto& file : files) paths.push_back(file.path);
  EXPECT_THAT(relative(paths, tmp.path()), ElementsAreArray(scan_order));
  const std::int64_t jan_2025 = 1735689600;
  EXPECT_EQ(files[0].modified, (FileTime{jan_2025 + 60, 0}));
  EXPECT_EQ(files[1].modified, (FileTime{jan_2025 + 50, 0}));
}

// Several folders make one list: newest first across them, equal times in
// folder order.
TEST(FindJsonlFiles, FoldersMergeNewestFirstThenInFolderOrder) {
  TempDir tmp;
  const std::pair<const char*, int> files[] = {
      {"one/old.jsonl", 10}, {"one/tie.jsonl", 50}, {"two/tie.jsonl", 50}, {"two/new.jsonl", 90}};
  for (const auto& [name, age] : files) {
    write_file(tmp / name, "");
    set_mtime(tmp / name, age);
  }
  std::vector<fs::path> paths;
  for (const JsonlFile& file : scan_jsonl_files({tmp / "two", tmp / "one"})) {
    paths.push_back(file.path);
  }
  EXPECT_THAT(relative(paths, tmp.path()),
              ElementsAre("two/new.jsonl", "two/tie.jsonl", "one/tie.jsonl", "one/old.jsonl"));
}

// Permissions do not bind root, so as root the scan runs in a child process
// that has dropped to an unprivileged user; the listing comes back as text.
std::string scan_without_privileges(const fs::path& base) {
  const auto listing = [&] {
    std::string text;
    for (const auto& line : relative(find_jsonl_files(base), base)) text += line + "\n";
    return text;
  };
  if (geteuid() != 0) return listing();
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string text = "cannot drop privileges";
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      try {
        text = listing();
      } catch (const std::exception& error) {
        text = error.what();
      }
    }
    const ssize_t written = write(fds[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

TEST(FindJsonlFiles, UnreadableDirectoryIsSkippedSilently) {
  TempDir tmp;
  write_file(tmp / "locked/x.jsonl", "");
  write_file(tmp / "open/y.jsonl", "");
  fs::permissions(tmp.path(), fs::perms::all);
  fs::permissions(tmp / "open", fs::perms::all);
  fs::permissions(tmp / "locked", fs::perms::none);
  EXPECT_EQ(scan_without_privileges(tmp.path()), "open/y.jsonl\n");
}

// Folders below the base that cannot be read are passed over but told, so
// the run can say so; the base itself unreadable is no folder without logs
// but an error naming it, like a missing one.
TEST(FindJsonlFiles, UnreadableFoldersAreToldAndAnUnreadableBaseIsAnError) {
  TempDir tmp;
  const fs::path base = tmp / "data";
  write_file(base / "a/x.jsonl", "");
  write_file(base / "b/y.jsonl", "");
  write_file(base / "c/deep/z.jsonl", "");
  const int outcome = testing::as_ordinary_user(tmp.path(), [&] {
    fs::permissions(base / "b", fs::perms::none);
    fs::permissions(base / "c/deep", fs::perms::none);
    std::vector<fs::path> unreadable;
    if (scan_jsonl_files(base, 5, &unreadable).size() != 1) return 1;
    std::sort(unreadable.begin(), unreadable.end());
    if (unreadable != std::vector<fs::path>{base / "b", base / "c/deep"}) return 2;
    fs::permissions(base, fs::perms::none);
    for (const auto& check :
         std::vector<std::function<void()>>{[&] { scan_jsonl_files(base); },
                                            [&] {
                                              check_claude_home_readable({tmp / "missing", base});
                                            }}) {
      try {
        check();
        return 3;
      } catch (const fs::filesystem_error& error) {
        const std::string what = error.what();
        if (what.find("Cannot read Claude data directory") == std::string::npos ||
            what.find(base.string()) == std::string::npos) {
          return 4;
        }
      }
    }
    return 0;
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_NO_THROW(check_claude_home_readable({tmp / "missing"}));
}

TEST(FindJsonlFiles, LinkLoopEndsAtDepthLimit) {
  TempDir tmp;
  write_file(tmp / "a.jsonl", "");
  fs::create_directory_symlink(tmp.path(), tmp / "loop");
  const auto found = relative(find_jsonl_files(tmp.path()), tmp.path());
  EXPECT_THAT(found,
              ElementsAre("a.jsonl", "loop/a.jsonl", "loop/loop/a.jsonl", "loop/loop/loop/a.jsonl",
                          "loop/loop/loop/loop/a.jsonl", "loop/loop/loop/loop/loop/a.jsonl"));
}

TEST(FindJsonlFiles, MissingOrNonDirectoryBaseIsAnError) {
  TempDir tmp;
  write_file(tmp / "file.jsonl", "");
  EXPECT_THROW(find_jsonl_files(tmp / "missing"), fs::filesystem_error);
  EXPECT_THROW(find_jsonl_files(tmp / "file.jsonl"), fs::filesystem_error);
  EXPECT_TRUE(find_jsonl_files(tmp.path()).size() == 1);
}

TEST(CountJsonlNames, CountsEveryNameAtAnyDepthWithoutFollowingLinks) {
  TempDir dir;
  for (const char* name : {"a.jsonl", ".hidden/b.jsonl", "p/.c.jsonl", "1/2/3/4/5/6/7/deep.jsonl",
                           "p/d.JSONL", "p/e.txt"}) {
    write_file(dir / name, "");
  }
  std::filesystem::create_directories(dir / "dir.jsonl");
  std::filesystem::create_directory_symlink(dir / "p", dir / "linked");
  EXPECT_EQ(count_jsonl_names(dir.path(), false), 5);
  EXPECT_EQ(count_jsonl_names(dir.path(), true), 6);
  EXPECT_EQ(count_jsonl_names(dir / "absent", false), 0);
}

// The kept count against the plain one over a tree changed at random: files
// and directories added, removed and renamed, links to directories, names
// of either case. Each change moves its directory's time to a time of its
// own, as a change in a later tick of the file system's clock does.
TEST(JsonlNameCounter, KeptCountFollowsRandomChanges) {
  TempDir dir;
  std::mt19937 random(35);
  std::vector<fs::path> dirs = {dir.path()};
  std::vector<fs::path> files;
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  int step = 0;
  const auto touch = [&](const fs::path& changed) {
    fs::last_write_time(changed, base + std::chrono::seconds(++step));
  };
  const auto pick = [&](auto& from) -> auto& {
    return from[random() % from.size()];
  };
  // Trusted at once, so that every kept listing is put to the test.
  std::vector<JsonlNameCounter> counters(2, JsonlNameCounter(-std::chrono::hours(2)));
  for (int round = 0; round < 400; ++round) {
    const fs::path parent = pick(dirs);
    const std::string name = std::to_string(round) + (random() % 2 ? ".jsonl" : ".JSONL");
    switch (random() % 6) {
      case 0:
      case 1:
        write_file(parent / name, "{}\n");
        files.push_back(parent / name);
        break;
      case 2:
        fs::create_directory(parent / name);
        dirs.push_back(parent / name);
        break;
      case 3:
        if (!files.empty()) {
          fs::path& file = pick(files);
          fs::rename(file, parent / name);
          touch(file.parent_path());
          file = parent / name;
        }
        break;
      case 4:
        if (!files.empty()) {
          fs::path& file = pick(files);
          fs::remove(file);
          touch(file.parent_path());
          file = files.back();
          files.pop_back();
        }
        break;
      default:
        fs::create_directory_symlink(pick(dirs), parent / name);
        break;
    }
    touch(parent);
    for (const bool ignore_case : {false, true}) {
      const std::int64_t plain =
          count_jsonl_names(dir.path(), ignore_case) + count_jsonl_names(dirs.back(), ignore_case);
      ASSERT_EQ(counters[ignore_case].count({dir.path(), dirs.back()}, ignore_case), plain)
          << "round " << round;
    }
  }
}

TEST(JsonlNameCounter, LinkedOrMissingFoldersAndFreshListings) {
  TempDir dir;
  write_file(dir / "real/a.jsonl", "");
  fs::create_directory_symlink(dir / "real", dir / "link");
  JsonlNameCounter counter;
  EXPECT_EQ(counter.count({dir / "link", dir / "absent"}, false), 1);
  // A directory changed in the tick it was listed in is listed again.
  EXPECT_EQ(counter.count({dir / "real"}, false), 1);
  write_file(dir / "real/b.jsonl", "");
  EXPECT_EQ(counter.count({dir / "real", dir / "link"}, false), 4);
}

}  // namespace
}  // namespace quarsmith
