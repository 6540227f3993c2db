#include "core/read/log_places.h"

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
  for (const std::string& custom : {(tmp / "not-a-dir").string(), (tmp / "missing").string()}) {
    MapEnvironment env{
        {"HOME", (tmp / "h").string()}, {"CLAUDE_DATA_PATH", custom}, {"APPDATA", "/appdata"}};
    try {
      find_claude_home(env, tmp.path());
      FAIL() << custom;
    } catch (const QuarsmithPathError& error) {
      const std::string message = error.what();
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
  EXPECT_THAT(find_claude_home(env), ElementsAre(tmp / "h/.claude/projects"));
}

}  // namespace
}  // namespace quarsmith
