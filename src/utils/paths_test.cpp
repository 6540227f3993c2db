#include "utils/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& base) {
  std::vector<std::string> out;
  for (const fs::path& path : paths) out.push_back(fs::relative(path, base).string());
  return out;
}

void set_mtime(const fs::path& path, int seconds) {
  fs::last_write_time(path, fs::file_time_type(std::chrono::seconds(1'700'000'000 + seconds)));
}

TEST(FindClaudeHome, PrefersTheDataPathVariableThenTheUsualPlaces) {
  TempDir home;
  fs::create_directories(home / ".claude/projects");
  fs::create_directories(home / "custom");
  MapEnvironment env{{"HOME", home.path().string()},
                     {"CLAUDE_DATA_PATH", (home / "custom").string()}};
  EXPECT_EQ(find_claude_home(env), home / "custom");

  env.set("CLAUDE_DATA_PATH", "");
  EXPECT_EQ(find_claude_home(env), home / ".claude/projects");

  fs::remove_all(home / ".claude");
  fs::create_directories(home / "elsewhere");
  fs::create_directories(home / ".local/share/claude");
  fs::create_directory_symlink(home / "elsewhere", home / ".local/share/claude/projects");
  EXPECT_EQ(find_claude_home(env), home / ".local/share/claude/projects");
}

TEST(FindClaudeHome, ListsEverySearchedPlaceWhenNothingExists) {
  TempDir home;
  write_file(home / "a-file", "");
  const MapEnvironment env{{"HOME", "/home/ana"}, {"CLAUDE_DATA_PATH", (home / "a-file").string()}};
  try {
    find_claude_home(env);
    FAIL() << "no error";
  } catch (const QuarsmithPathError& error) {
    EXPECT_EQ(
        std::string(error.what()),
        "🐺 Claude data directory not found!\n\nSearched in:\n  - " + (home / "a-file").string() +
            "\n  - /home/ana/.claude/projects\n  - /home/ana/.local/share/claude/projects\n"
            "  - /home/ana/Library/Application Support/Claude/projects\n  - Claude/projects\n\n"
            "Make sure claude.ai/code is installed, or set CLAUDE_DATA_PATH environment "
            "variable.");
  }
}

TEST(FindClaudeHome, RelativeAppDataCandidateIsLookedUpFromTheWorkingDirectory) {
  TempDir dir;
  fs::create_directories(dir / "Claude/projects");
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const fs::path found = find_claude_home(MapEnvironment{{"HOME", (dir / "nohome").string()}});
  fs::current_path(previous);
  EXPECT_EQ(found, fs::path("Claude/projects"));
}

TEST(ConfigDir, FollowsTheSystemFamily) {
  TempDir dir;
  const std::string home = (dir / "home").string();
  EXPECT_EQ(get_quarsmith_config_dir(
                MapEnvironment{{"HOME", home}, {"XDG_CONFIG_HOME", (dir / "x").string()}},
                OsFamily::LINUX),
            dir / "x/quarsmith-monitor");
  EXPECT_TRUE(fs::is_directory(dir / "x/quarsmith-monitor"));
  EXPECT_EQ(get_quarsmith_config_dir(MapEnvironment{{"HOME", home}}, OsFamily::LINUX),
            dir / "home/.config/quarsmith-monitor");
  EXPECT_EQ(get_quarsmith_config_dir(MapEnvironment{{"HOME", home}}, OsFamily::MACOS),
            dir / "home/Library/Preferences/quarsmith-monitor");
  EXPECT_EQ(get_quarsmith_config_dir(MapEnvironment{{"HOME", home}}, OsFamily::WINDOWS),
            dir / "home/AppData/Roaming/quarsmith-monitor");
  EXPECT_EQ(
      get_quarsmith_config_dir(MapEnvironment{{"HOME", home}, {"APPDATA", (dir / "ad").string()}},
                               OsFamily::WINDOWS),
      dir / "ad/quarsmith-monitor");
  EXPECT_EQ(get_quarsmith_config_dir(MapEnvironment{{"HOME", home}}, OsFamily::OTHER),
            dir / "home/.config/quarsmith-monitor");

  write_file(dir / "blocked", "");
  EXPECT_THROW(get_quarsmith_config_dir(
                   MapEnvironment{{"HOME", home}, {"XDG_CONFIG_HOME", (dir / "blocked").string()}},
                   OsFamily::LINUX),
               fs::filesystem_error);
}

TEST(FindJsonlFiles, AppliesTheNameAndHiddenDirectoryRules) {
  TempDir dir;
  for (const char* name :
       {"a.jsonl", "a.b.jsonl", ".notes.jsonl", ".jsonl", "a.JSONL", "a.jsonl.bak",
        "p/visible.jsonl", "p/.hidden.jsonl", ".git/inside.jsonl"}) {
    write_file(dir / name, "");
  }
  fs::create_directories(dir / "x.jsonl");
  fs::create_symlink(dir / "missing", dir / "broken.jsonl");
  std::vector<std::string> found = relative(find_jsonl_files(dir.path()), dir.path());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{".notes.jsonl", "a.b.jsonl", "a.jsonl",
                                             "p/.hidden.jsonl", "p/visible.jsonl"}));
}

TEST(FindJsonlFiles, StopsAtTheDepthLimitAndEndsLinkLoops) {
  TempDir dir;
  write_file(dir / "1/2/3/4/5/five.jsonl", "");
  write_file(dir / "1/2/3/4/5/6/six.jsonl", "");
  EXPECT_EQ(relative(find_jsonl_files(dir.path()), dir.path()),
            std::vector<std::string>{"1/2/3/4/5/five.jsonl"});
  EXPECT_EQ(find_jsonl_files(dir.path(), 4).size(), 0u);

  TempDir loop;
  write_file(loop / "top.jsonl", "");
  fs::create_directory_symlink(loop.path(), loop / "back");
  // Each level down through the link sees top.jsonl again: depths 0 to 5.
  EXPECT_EQ(find_jsonl_files(loop.path()).size(), 6u);
}

TEST(FindJsonlFiles, NewestFirstWithTiesInScanOrder) {
  TempDir dir;
  for (const char* name : {"old.jsonl", "new.jsonl", "tie1.jsonl", "tie2.jsonl"})
    write_file(dir / name, "");
  set_mtime(dir / "old.jsonl", 0);
  set_mtime(dir / "new.jsonl", 50);
  set_mtime(dir / "tie1.jsonl", 10);
  set_mtime(dir / "tie2.jsonl", 10);
  const std::vector<std::string> found = relative(find_jsonl_files(dir.path()), dir.path());
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found.front(), "new.jsonl");
  EXPECT_EQ(found.back(), "old.jsonl");
  // The two equal times keep the order the directory listing gave them.
  std::vector<std::string> listing;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("tie")) listing.push_back(name);
  }
  EXPECT_EQ(std::vector<std::string>(found.begin() + 1, found.begin() + 3), listing);
}

TEST(FindJsonlFiles, SkipsUnreadableDirectoriesSilently) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec |
                                  fs::perms::others_exec | fs::perms::group_read |
                                  fs::perms::others_read);
  write_file(dir / "locked/hidden.jsonl", "");
  write_file(dir / "open/seen.jsonl", "");
  fs::permissions(dir / "locked", fs::perms::none);
  const auto only_open_found = [&] {
    return relative(find_jsonl_files(dir.path()), dir.path()) ==
           std::vector<std::string>{"open/seen.jsonl"};
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(only_open_found());
    return;
  }
  // Permissions do not bind root: scan as an unprivileged user in a child.
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(only_open_found() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FindJsonlFiles, MissingBaseIsAnError) {
  TempDir dir;
  EXPECT_THROW(find_jsonl_files(dir / "absent"), fs::filesystem_error);
}

}  // namespace
}  // namespace quarsmith
