#include "utils/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "doubles/map_environment.h"
#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::TempDir;
using quarsmith::testing::write_file;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Joined directly to the last searched path in the tests below, which also proves that nothing is
// listed after that path.
constexpr const char* kMessageEnd =
    "\n\nMake sure claude.ai/code is installed, or set CLAUDE_DATA_PATH environment variable.";

TEST(FindClaudeHome, MessageListsEveryCandidateInOrder) {
  TempDir tmp;
  const std::string home = (tmp / "ana").string();
  MapEnvironment env{{"HOME", home}};
  try {
    find_claude_home(env, tmp.path());
    FAIL() << "no directory exists";
  } catch (const QuarsmithPathError& error) {
    EXPECT_EQ(std::string(error.what()),
              "🐺 Claude data directory not found!\n\nSearched in:\n  - " + home +
                  "/.claude/projects\n  - " + home + "/.config/claude/projects\n  - " + home +
                  "/.local/share/claude/projects\n  - " + home +
                  "/Library/Application Support/Claude/projects" + kMessageEnd);
  }
}

TEST(FindClaudeHome, UnusableDataPathVariableLeadsTheSearchedList) {
  TempDir tmp;
  write_file(tmp / "not-a-dir", "x");
  // Two ways to name no directory: a regular file and a path where nothing exists. Both must still
  // be listed as searched.
  for (const std::string& custom : {(tmp / "not-a-dir").string(), (tmp / "missing").string()}) {
    MapEnvironment env{
        {"HOME", (tmp / "h").string()}, {"CLAUDE_DATA_PATH", custom}, {"APPDATA", "/appdata"}};
    try {
      find_claude_home(env, tmp.path());
      FAIL() << custom;
    } catch (const QuarsmithPathError& error) {
      const std::string message = error.what();
      // The start of the message pins the custom path as first and a path under home as second;
      // the search further down pins the APPDATA path as last.
      EXPECT_TRUE(message.starts_with("🐺 Claude data directory not found!\n\nSearched in:\n  - " +
                                      custom + "\n  - " + (tmp / "h").string()))
          << message;
      EXPECT_NE(message.find("\n  - /appdata/Claude/projects" + std::string(kMessageEnd)),
                std::string::npos)
          << message;
    }
  }
}

TEST(FindClaudeHome, DataPathVariableWinsOverHome) {
  TempDir tmp;
  fs::create_directories(tmp / "h/.claude/projects");
  fs::create_directories(tmp / "custom");
  MapEnvironment env{{"HOME", (tmp / "h").string()},
                     {"CLAUDE_DATA_PATH", (tmp / "custom").string()}};
  // A single element is expected although the folder under home exists too: once one group of
  // candidates yields a directory, later groups add nothing.
  EXPECT_THAT(find_claude_home(env), ElementsAre(tmp / "custom"));

  env.set("CLAUDE_DATA_PATH", "");  // empty counts as not set
  EXPECT_THAT(find_claude_home(env), ElementsAre(tmp / "h/.claude/projects"));
}

// The fallback stays, but a variable that was passed over is named.
TEST(FindClaudeHome, PassedOverDataPathIsWarnedAbout) {
  TempDir tmp;
  fs::create_directories(tmp / "h/.claude/projects");
  fs::create_directories(tmp / "custom");
  write_file(tmp / "file", "x");
  const fs::path fallback = tmp / "h/.claude/projects";
  // An absent `value` leaves the variable unset, which differs from the empty string; an absent
  // `warning` means none may be given. The last row has a newline in the value, which must appear
  // in the warning as the four characters \x0a, keeping the warning on one line.
  const struct {
    std::optional<std::string> value;
    std::optional<std::string> warning;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {(tmp / "custom").string(), std::nullopt},
      {(tmp / "missing").string(), "⚠️  CLAUDE_DATA_PATH " + (tmp / "missing").string() +
                                       " is not a directory; using " + fallback.string() +
                                       " instead"},
      {(tmp / "file").string(), "⚠️  CLAUDE_DATA_PATH " + (tmp / "file").string() +
                                    " is not a directory; using " + fallback.string() + " instead"},
      {"/no\nwhere", "⚠️  CLAUDE_DATA_PATH /no\\x0awhere is not a directory; using " +
                         fallback.string() + " instead"},
  };
  for (const auto& c : cases) {
    MapEnvironment env{{"HOME", (tmp / "h").string()}};
    if (c.value) env.set("CLAUDE_DATA_PATH", *c.value);
    // The folders really found are passed on, so the warning has to name the fallback that the
    // search chose.
    EXPECT_EQ(passed_over_data_path(env, find_claude_home(env)), c.warning)
        << c.value.value_or("(unset)");
  }
}

TEST(FindClaudeHome, LaterCandidatesAreReadToo) {
  TempDir tmp;
  const fs::path home = tmp / "h";
  MapEnvironment env{{"HOME", home.string()}, {"APPDATA", (tmp / "appdata").string()}};
  fs::create_directories(tmp / "appdata/Claude/projects");
  EXPECT_THAT(find_claude_home(env, tmp.path()), ElementsAre(tmp / "appdata/Claude/projects"));

  fs::create_directories(home / ".local/share/claude/projects");
  EXPECT_THAT(find_claude_home(env, tmp.path()),
              ElementsAre(home / ".local/share/claude/projects", tmp / "appdata/Claude/projects"));
}

// Logs planted below the folder the program is started in are never read
// unless the user names that folder, and the message lists only the places
// looked at.
TEST(FindClaudeHome, NoImplicitPlaceIsRelative) {
  TempDir tmp;
  const std::string home = (tmp / "h").string();
  for (const char* dir : {"Claude/projects", "relcfg/claude/projects", "claude/projects"}) {
    fs::create_directories(tmp / dir);
  }
  const struct {
    const char* variable;
    const char* value;
  } cases[] = {
      {"APPDATA", nullptr},
      {"APPDATA", ""},
      {"APPDATA", "."},
      {"XDG_CONFIG_HOME", ""},
      {"XDG_CONFIG_HOME", "relcfg"},
      {"XDG_CONFIG_HOME", "."},
  };
  const std::string message = "🐺 Claude data directory not found!\n\nSearched in:\n  - " + home +
                              "/.claude/projects\n  - " + home + "/.config/claude/projects\n  - " +
                              home + "/.local/share/claude/projects\n  - " + home +
                              "/Library/Application Support/Claude/projects" + kMessageEnd;
  for (const auto& c : cases) {
    MapEnvironment env{{"HOME", home}};
    if (c.value) env.set(c.variable, c.value);
    try {
      const auto found = find_claude_home(env, tmp.path());
      ADD_FAILURE() << c.variable << "=" << (c.value ? c.value : "(unset)") << " found "
                    << found.front();
    } catch (const QuarsmithPathError& error) {
      EXPECT_EQ(std::string(error.what()), message)
          << c.variable << "=" << (c.value ? c.value : "(unset)");
    }
  }
  // Named outright, a relative folder stays the user's choice.
  MapEnvironment named{{"HOME", home}, {"CLAUDE_DATA_PATH", "Claude/projects"}};
  EXPECT_THAT(find_claude_home(named, tmp.path()), ElementsAre(fs::path("Claude/projects")));
}

TEST(FindClaudeHome, SymbolicLinkToDirectoryIsReturnedAsTheLink) {
  TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_directories(tmp / "h/.claude");
  fs::create_directory_symlink(tmp / "real", tmp / "h/.claude/projects");
  MapEnvironment env{{"HOME", (tmp / "h").string()}};
  // The directory check follows the link, yet the result keeps the link's own path and not "real".
  EXPECT_THAT(find_claude_home(env), ElementsAre(tmp / "h/.claude/projects"));
}

TEST(HomeDirectory, FallsBackToPasswordDatabase) {
  const passwd* record = getpwuid(getuid());
  // Must stop the test here, since the lines below read through the pointer.
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(home_directory(MapEnvironment{}), fs::path(record->pw_dir));
  EXPECT_EQ(home_directory(MapEnvironment{{"HOME", ""}}), fs::path(record->pw_dir));
  EXPECT_EQ(home_directory(MapEnvironment{{"HOME", "/somewhere"}}), fs::path("/somewhere"));
}

TEST(ConfigDir, BaseDirectoryPerSystem) {
  const MapEnvironment plain{{"HOME", "/home/ana"}};
  const MapEnvironment with_vars{
      {"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/tmp/x"}, {"APPDATA", "/Users/ana/AppData"}};
  const MapEnvironment empty_vars{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", ""}, {"APPDATA", ""}};
  const MapEnvironment relative_vars{
      {"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "relcfg"}, {"APPDATA", "AppData"}};
  const struct {
    const MapEnvironment& env;
    OsFamily os;
    const char* expected;
  } cases[] = {
      {plain, OsFamily::LINUX, "/home/ana/.config/quarsmith-monitor"},
      {with_vars, OsFamily::LINUX, "/tmp/x/quarsmith-monitor"},
      // Relative or empty values are ignored, or the file would follow the
      // current folder.
      {empty_vars, OsFamily::LINUX, "/home/ana/.config/quarsmith-monitor"},
      {relative_vars, OsFamily::LINUX, "/home/ana/.config/quarsmith-monitor"},
      {plain, OsFamily::MACOS, "/home/ana/Library/Preferences/quarsmith-monitor"},
      {with_vars, OsFamily::MACOS, "/home/ana/Library/Preferences/quarsmith-monitor"},
      {plain, OsFamily::WINDOWS, "/home/ana/AppData/Roaming/quarsmith-monitor"},
      {with_vars, OsFamily::WINDOWS, "/Users/ana/AppData/quarsmith-monitor"},
      {empty_vars, OsFamily::WINDOWS, "/home/ana/AppData/Roaming/quarsmith-monitor"},
      {relative_vars, OsFamily::WINDOWS, "/home/ana/AppData/Roaming/quarsmith-monitor"},
      {with_vars, OsFamily::OTHER, "/home/ana/.config/quarsmith-monitor"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quarsmith_config_dir_for(c.env, c.os), fs::path(c.expected))
        << static_cast<int>(c.os) << " " << c.expected;
  }
}

TEST(ConfigDir, IsCreatedWhenMissing) {
  TempDir tmp;
  MapEnvironment env{{"HOME", (tmp / "h").string()}, {"XDG_CONFIG_HOME", (tmp / "x").string()}};
  EXPECT_EQ(get_quarsmith_config_dir(env, OsFamily::LINUX), tmp / "x/quarsmith-monitor");
  EXPECT_TRUE(fs::is_directory(tmp / "x/quarsmith-monitor"));

  // Replacing the whole map drops XDG_CONFIG_HOME, so the default under home applies; "h" does not
  // exist yet, so its parents have to be created as well.
  env = MapEnvironment{{"HOME", (tmp / "h").string()}};
  EXPECT_EQ(get_quarsmith_config_dir(env, OsFamily::LINUX), tmp / "h/.config/quarsmith-monitor");
  EXPECT_TRUE(fs::is_directory(tmp / "h/.config/quarsmith-monitor"));
}

TEST(EnsureDirectoryExists, CreatesParentsAcceptsExistingRefusesFiles) {
  TempDir tmp;
  ensure_directory_exists(tmp / "a/b/c");
  EXPECT_TRUE(fs::is_directory(tmp / "a/b/c"));
  EXPECT_NO_THROW(ensure_directory_exists(tmp / "a/b/c"));
  write_file(tmp / "file", "x");
  // A file is refused both as the directory itself and, in the next line, as a parent of it.
  EXPECT_THROW(ensure_directory_exists(tmp / "file"), fs::filesystem_error);
  EXPECT_THROW(ensure_directory_exists(tmp / "file/sub"), fs::filesystem_error);
}

TEST(JsonlSuffix, NameRules) {
  // In "..jsonl" the last dot is the second character, so a suffix exists; in ".jsonl" below it is
  // the first, so the name has none.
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
  // Works on the text of the paths alone, so a link keeps its own name instead of being resolved
  // to its target.
  for (const fs::path& file : files) out.push_back(file.lexically_relative(base).string());
  return out;
}

void set_mtime(const fs::path& path, int seconds_after_2025) {
  using namespace std::chrono;
  const auto when = sys_days{2025y / 1 / 1} + seconds{seconds_after_2025};
  // The file clock may count from another epoch than the system clock, so the time is converted
  // rather than copied.
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(when));
}

TEST(FindJsonlFiles, FindsFilesByNameAndSkipsHiddenDirectories) {
  TempDir tmp;
  const char* files[] = {"a.jsonl",     "a.b.jsonl",    ".notes.jsonl",    ".jsonl",     "a.JSONL",
                         "a.jsonl.bak", ".git/x.jsonl", "p/.hidden.jsonl", "p/q/r.jsonl"};
  int age = 0;
  for (const char* name : files) {
    write_file(tmp / name, "{}\n");
    // Times run down from 100 for "a.jsonl" to 92 for "p/q/r.jsonl", so the expected list is
    // simply the array with the rejected names left out.
    set_mtime(tmp / name, 100 - age++);  // listed order is newest first
  }
  // This directory and the broken link after it have an accepted suffix but are no regular files,
  // so neither may appear in the result.
  fs::create_directories(tmp / "dir.jsonl");
  fs::create_symlink(tmp / "gone", tmp / "broken.jsonl");
  write_file(tmp / ".store/target", "{}\n");  // not listed itself: hidden directory
  // The link is expected between ".notes.jsonl" (98) and "p/.hidden.jsonl" (93), which holds only
  // if it is sorted by its target's time, 97, and not by its own.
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
  // With the default limit of 5, files in the fifth directory level are found and those in the
  // sixth are not; a limit of 0 leaves just the base's own files.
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
  // The order of directory entries is unspecified, so the expectation is taken from the same
  // directory instead of being written out; a sort that disturbed equal times would break the
  // match.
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
  // "two" is passed before "one", so the tie at 50 must go to "two", against alphabetical order
  // and the order of creation.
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
    // Sent back if the privileges cannot be dropped, so that the caller's comparison fails with a
    // readable reason.
    std::string text = "cannot drop privileges";
    // The group has to go first: once the user is no longer root, changing the group is not
    // permitted.
    if (setgid(65534) == 0 && setuid(65534) == 0) {
      try {
        text = listing();
      } catch (const std::exception& error) {
        text = error.what();
      }
    }
    const ssize_t written = write(fds[1], text.data(), text.size());
    // Ends the child without running destructors or exit handlers, which would otherwise act on
    // the test's temporary directory and the test framework a second time.
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  // While the parent holds a write end open, the loop below would never see the end of the data.
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(fds[0]);
  int status = 0;
  // Waiting comes after draining the pipe, because a child blocked on a full pipe could not exit.
  waitpid(pid, &status, 0);
  return text;
}

TEST(FindJsonlFiles, UnreadableDirectoryIsSkippedSilently) {
  TempDir tmp;
  write_file(tmp / "locked/x.jsonl", "");
  write_file(tmp / "open/y.jsonl", "");
  // The temporary directory itself is opened up so that the unprivileged user can reach the two
  // folders inside.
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
  // The numbers 1 to 4 tell which step went wrong; 0 means all of them held.
  const int outcome = testing::as_ordinary_user(tmp.path(), [&] {
    fs::permissions(base / "b", fs::perms::none);
    fs::permissions(base / "c/deep", fs::perms::none);
    std::vector<fs::path> unreadable;
    if (scan_jsonl_files(base, 5, &unreadable).size() != 1) return 1;
    // Folders are reported in scan order, which depends on the file system, so they are sorted
    // before comparing.
    std::sort(unreadable.begin(), unreadable.end());
    if (unreadable != std::vector<fs::path>{base / "b", base / "c/deep"}) return 2;
    // Locked only now, since the scan above needs to list the base.
    fs::permissions(base, fs::perms::none);
    for (const auto& check :
         std::vector<std::function<void()>>{[&] { scan_jsonl_files(base); },
                                            [&] {
                                              // The missing folder comes first to show that it is
                                              // passed over: an error about it would not contain
                                              // the path of `base` and would give 4.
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
  // A missing folder passes this check, although scanning one directly throws.
  EXPECT_NO_THROW(check_claude_home_readable({tmp / "missing"}));
}

TEST(FindJsonlFiles, LinkLoopEndsAtDepthLimit) {
  TempDir tmp;
  write_file(tmp / "a.jsonl", "");
  fs::create_directory_symlink(tmp.path(), tmp / "loop");
  const auto found = relative(find_jsonl_files(tmp.path()), tmp.path());
  // Links to directories are followed, so the one file is reached at depths 0 to 5, six times in
  // all. Its time is the same each time, so this order is scan order: a directory's own files
  // before those below it.
  EXPECT_THAT(found,
              ElementsAre("a.jsonl", "loop/a.jsonl", "loop/loop/a.jsonl", "loop/loop/loop/a.jsonl",
                          "loop/loop/loop/loop/a.jsonl", "loop/loop/loop/loop/loop/a.jsonl"));
}

TEST(FindJsonlFiles, MissingOrNonDirectoryBaseIsAnError) {
  TempDir tmp;
  write_file(tmp / "file.jsonl", "");
  EXPECT_THROW(find_jsonl_files(tmp / "missing"), fs::filesystem_error);
  // The name has the right suffix, but a file given as base must be refused rather than returned
  // as a log.
  EXPECT_THROW(find_jsonl_files(tmp / "file.jsonl"), fs::filesystem_error);
  EXPECT_TRUE(find_jsonl_files(tmp.path()).size() == 1);
}

TEST(FileTime, BeforeComparesToTheNanosecond) {
  using quarsmith::testing::utc;
  const UtcTime since = utc("2025-06-15T10:00:00.000001");
  const std::int64_t seconds = 1749981600;  // 2025-06-15T10:00:00Z
  // The fraction .000001 is 1000 nanoseconds, so 999 lies before it, while an equal time does not.
  EXPECT_TRUE((FileTime{seconds, 999}).before(since));
  EXPECT_FALSE((FileTime{seconds, 1000}).before(since));
  EXPECT_FALSE((FileTime{seconds, 1001}).before(since));
  // Seconds decide first: the larger nanosecond part does not matter when the second is earlier.
  EXPECT_TRUE((FileTime{seconds - 1, 999'999'999}).before(since));
  EXPECT_FALSE((FileTime{-1, 0}).before(utc("1969-12-31T23:59:59")));
  // Seconds are floored, so times before 1970 keep a positive nanosecond part: -2 with 999,999,999
  // is one nanosecond before -1, the second that 23:59:59 stands for.
  EXPECT_TRUE((FileTime{-2, 999'999'999}).before(utc("1969-12-31T23:59:59")));
}

}  // namespace
}  // namespace quarsmith
