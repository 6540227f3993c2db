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

TEST(HomeDirectory, FallsBackToPasswordDatabase) {
  const passwd* record = getpwuid(getuid());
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
  EXPECT_THROW(ensure_directory_exists(tmp / "file"), fs::filesystem_error);
  EXPECT_THROW(ensure_directory_exists(tmp / "file/sub"), fs::filesystem_error);
}

TEST(FileTime, BeforeComparesToTheNanosecond) {
  using quarsmith::testing::utc;
  const UtcTime since = utc("2025-06-15T10:00:00.000001");
  const std::int64_t seconds = 1749981600;  // 2025-06-15T10:00:00Z
  EXPECT_TRUE((FileTime{seconds, 999}).before(since));
  EXPECT_FALSE((FileTime{seconds, 1000}).before(since));
  EXPECT_FALSE((FileTime{seconds, 1001}).before(since));
  EXPECT_TRUE((FileTime{seconds - 1, 999'999'999}).before(since));
  EXPECT_FALSE((FileTime{-1, 0}).before(utc("1969-12-31T23:59:59")));
  EXPECT_TRUE((FileTime{-2, 999'999'999}).before(utc("1969-12-31T23:59:59")));
}

}  // namespace
}  // namespace quarsmith
