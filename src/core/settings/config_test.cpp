#include "core/settings/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "test_support.h"
#include "utils/paths.h"

namespace quarsmith {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kDefaultFile =
    "[general]\n"
    "refresh_rate = 3\n"
    "theme = \"cyberpunk\"\n"
    "language = \"de\"\n"
    "show_logo = true\n"
    "use_neon_effects = true\n"
    "auto_save_sessions = false\n"
    "\n"
    "[limits]\n"
    "warning_threshold = 0.8\n"
    "\n"
    "[display]\n"
    "compact_mode = false\n"
    "show_cost = true\n"
    "show_projections = true\n"
    "time_format = \"24h\"\n"
    "number_format = \"comma\"\n"
    "\n"
    "[export]\n"
    "format = \"json\"\n"
    "auto_export = false\n"
    "include_raw_data = false\n"
    "\n"
    "[advanced]\n"
    "session_hours = 5\n"
    "lookback_hours = 1\n"
    "cache_timeout = 60\n"
    "debug_mode = false\n"
    "pause_threshold_minutes = 10\n";

class ConfigTest : public ::testing::Test {
 protected:
  // The Config writes to `warnings` again on save(), so the stream has to outlive it; as a fixture
  // member it does.
  Config load(const std::filesystem::path& path) {
    // The provider throws, so a Config that asked for the default directory despite being given a
    // path would fail the test.
    return Config(
        path, []() -> std::filesystem::path { throw std::logic_error("unused"); }, warnings);
  }
  // Text of the default file with `from` replaced by `to`.
  static std::string default_file_with(std::string_view from, std::string_view to) {
    std::string text(kDefaultFile);
    // Replaces the first match only. If `from` is not in the text, find gives npos and replace
    // throws std::out_of_range, so an outdated fragment fails the test instead of leaving the text
    // unedited.
    text.replace(text.find(from), from.size(), to);
    return text;
  }

  TempDir dir;
  std::ostringstream warnings;
};

TEST_F(ConfigTest, FirstStartWritesTheDefaultsAtOnce) {
  // Neither folder exists yet, and save() is not called: constructing the Config has to create
  // them and write the file.
  const Config config = load(dir / "nested/dirs/config.toml");
  EXPECT_EQ(read_file(dir / "nested/dirs/config.toml"), kDefaultFile);
  // The plan is a known key without a default value. It reads as monostate, and the written file
  // has no line for it.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(config.claude_plan()));
  EXPECT_EQ(warnings.str(), "");
}

TEST_F(ConfigTest, DefaultPathComesFromTheDirectoryProviderOnlyWhenNoneIsGiven) {
  int calls = 0;
  const Config config(
      std::nullopt,
      [&] {
        ++calls;
        return dir.path();
      },
      warnings);
  // Exactly one call: the provider may have side effects such as creating the directory, so it is
  // not asked twice.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(config.config_path, dir / "config.toml");
  EXPECT_EQ(read_file(dir / "config.toml"), kDefaultFile);
}

TEST_F(ConfigTest, PlanKeepsItsPlaceFromTheDefaults) {
  write_file(dir / "config.toml", "[general]\nclaude_plan = \"max5\"\n");
  Config config = load(dir / "config.toml");
  // The file does not mention refresh_rate, so the default fills in for it.
  EXPECT_EQ(config.get("refresh_rate"), ConfigValue{std::int64_t{3}});
  config.save();
  // The plan was the first key under [general] in the file, but is written after
  // auto_save_sessions, its place in the defaults. The saved file also gains every default the
  // user's file left out.
  EXPECT_EQ(read_file(dir / "config.toml"),
            default_file_with("auto_save_sessions = false\n",
                              "auto_save_sessions = false\nclaude_plan = \"max5\"\n"));
}

TEST_F(ConfigTest, UnknownKeysAndSectionsSurviveInFileOrder) {
  write_file(dir / "config.toml",
             "zeta = 1\n"
             "[zz_custom]\nb = 2\na = [1, 2]\n"
             "[advanced]\ndebug_mode = true\nmy_key = \"x\"\nanother = 1.5\nsession_hours = 3\n"
             "[aa_custom]\nwhen = 2024-01-02\nnested = { y = 1, x = \"q\" }\n"
             "[general]\nrefresh_rate = \"fast\"\n");
  Config config = load(dir / "config.toml");
  // Refused for the run, kept in the file.
  EXPECT_EQ(config.refresh_rate(), ConfigValue{std::int64_t{3}});
  config.save();
  std::string expected = default_file_with("refresh_rate = 3", "refresh_rate = \"fast\"");
  expected = "zeta = 1\n\n" + expected;
  const std::string advanced =
      "session_hours = 3\nlookback_hours = 1\ncache_timeout = 60\ndebug_mode = true\n"
      "pause_threshold_minutes = 10\nmy_key = \"x\"\nanother = 1.5\n";
  expected.replace(expected.find("session_hours"), std::string::npos, advanced);
  expected += "\n[zz_custom]\nb = 2\na = [ 1, 2 ]\n";
  expected += "\n[aa_custom]\nwhen = 2024-01-02\nnested = { x = 'q', y = 1 }\n";
  EXPECT_EQ(read_file(dir / "config.toml"), expected);

  // What was written reads back to the same settings.
  const Config reloaded = load(dir / "config.toml");
  EXPECT_EQ(format_config(reloaded.settings()), expected);
}

TEST_F(ConfigTest, TextsAreEscapedAndKeysQuotedWhenNeeded) {
  // In the file itself, the tab and the inner quotes are backslash escapes, while ü stands as
  // plain UTF-8. The space in each name is what forces the quotes, as a bare TOML key cannot
  // contain one.
  write_file(dir / "config.toml", "[\"my section\"]\n\"odd key\" = \"tab\\there \\\"q\\\" ü\"\n");
  Config config = load(dir / "config.toml");
  config.save();
  const std::string text = read_file(dir / "config.toml");
  EXPECT_NE(text.find("\n[\"my section\"]\n\"odd key\" = \"tab\\there \\\"q\\\" ü\"\n"),
            std::string::npos);
}

TEST_F(ConfigTest, FileThatFailedToLoadIsNeverSavedOver) {
  const std::string path = (dir / "config.toml").string();
  // Each case fails to load for a different reason: a syntax error after valid lines, missing read
  // permission, and no valid first key.
  const struct {
    const char* name;
    std::string content;
    std::filesystem::perms mode;
  } cases[] = {
      {"one typo", "[general]\nrefresh_rate = 10\n[mine\nkey = 1\n",
       std::filesystem::perms::owner_read | std::filesystem::perms::owner_write},
      {"unreadable", "[general]\nrefresh_rate = 10\n", std::filesystem::perms::none},
      {"not a table at the top", "= 1\n", std::filesystem::perms::owner_all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mode == std::filesystem::perms::none && ::geteuid() == 0) continue;  // root reads all
    write_file(dir / "config.toml", c.content);
    std::filesystem::permissions(dir / "config.toml", c.mode);
    // Drops the previous case's warnings, since the next check looks at the very start of the
    // stream.
    warnings.str("");
    Config config = load(dir / "config.toml");
    // rfind with position 0 matches only at the start, so this is a prefix test; the reason after
    // the prefix differs from case to case.
    EXPECT_EQ(warnings.str().rfind("⚠️  Error loading config: ", 0), 0u) << warnings.str();
    // The typo file sets 10 before its broken line, yet 3 is read: a file that does not parse
    // contributes nothing, not even its valid part.
    EXPECT_EQ(config.refresh_rate(), ConfigValue{std::int64_t{3}});
    // Gives save() a change worth writing, so that the refusal is seen with memory and file apart.
    config.set("claude_plan", std::string("max5"));
    warnings.str("");
    EXPECT_FALSE(config.save());
    EXPECT_EQ(warnings.str(), "⚠️  Error saving config: " + path +
                                  " could not be read and was left unchanged\n");
    // The working settings stay for the run.
    EXPECT_EQ(config.claude_plan(), ConfigValue{std::string("max5")});
    // Read permission has to come back before the content can be compared, and the next case
    // writes to the same path.
    std::filesystem::permissions(dir / "config.toml", std::filesystem::perms::owner_all);
    EXPECT_EQ(read_file(dir / "config.toml"), c.content);
  }
}

// A settings file is a few hundred bytes: a device that never ends, a pipe
// nobody writes, and a file past 1 MiB are refused like a file that does not
// parse, without being read (or waited for).
TEST_F(ConfigTest, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
  // One line is 2 + 97 + 1 = 100 bytes, so the file below grows in even steps.
  const std::string comment_line = "# " + std::string(97, 'x') + "\n";
  std::string largest = "[general]\nrefresh_rate = 7\n";
  while (largest.size() + comment_line.size() <= MAX_SETTINGS_FILE_SIZE) largest += comment_line;
  // Pads to exactly the limit. The first two lines take 27 bytes and 10485 comment lines bring
  // that to 1048527, which leaves 49 newlines to reach 1048576.
  largest.append(MAX_SETTINGS_FILE_SIZE - largest.size(), '\n');
  write_file(dir / "largest.toml", largest);
  // One byte over the limit; with the file above it pins the boundary from both sides.
  write_file(dir / "too-large.toml", largest + "\n");
  // Opening a pipe for reading normally blocks until a writer appears, so a loader that opened it
  // that way would hang here instead of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo.toml").c_str(), 0600), 0);
  const struct {
    std::filesystem::path path;
    std::string warning;  // empty: read
  } cases[] = {
      {dir / "largest.toml", ""},
      {dir / "too-large.toml",
       "Cannot read " + (dir / "too-large.toml").string() + ": larger than 1048576 bytes"},
      {"/dev/zero", "Cannot read /dev/zero: not a regular file"},
      {dir / "fifo.toml", "Cannot read " + (dir / "fifo.toml").string() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    warnings.str("");
    Config config = load(c.path);
    if (c.warning.empty()) {
      EXPECT_EQ(warnings.str(), "");
      EXPECT_EQ(config.refresh_rate(), ConfigValue{std::int64_t{7}});
    } else {
      EXPECT_EQ(warnings.str(), "⚠️  Error loading config: " + c.warning + "\n");
      EXPECT_EQ(config.refresh_rate(), ConfigValue{std::int64_t{3}});
      // Refused like a file that does not parse: never saved over.
      EXPECT_FALSE(config.save());
    }
  }
}

// Without a settings directory the run has the defaults and one warning;
// a save then fails with its usual warning.
TEST_F(ConfigTest, NoSettingsDirectoryMeansTheDefaultsAndNoSave) {
  // A regular file where a parent folder is needed makes creating the directory fail, whatever the
  // user's permissions, root included.
  write_file(dir / "file", "");
  // A stream of its own shows which side warned: the directory lookup or the Config.
  std::ostringstream directory_warnings;
  Config config(
      std::nullopt,
      [&] {
        return default_settings_dir(
            [&] {
              ensure_directory_exists(dir / "file/quarsmith-monitor");
              return dir / "file/quarsmith-monitor";
            },
            directory_warnings);
      },
      warnings);
  EXPECT_EQ(directory_warnings.str(),
            "⚠️  Error creating config directory: Not a directory: '" +
                (dir / "file/quarsmith-monitor").string() + "'; using the defaults\n");
  // Config stays silent at load, as the lookup has already reported the problem; the user sees one
  // warning, not two.
  EXPECT_EQ(warnings.str(), "");
  EXPECT_EQ(config.refresh_rate(), ConfigValue{std::int64_t{3}});
  config.set("claude_plan", std::string("pro"));
  EXPECT_FALSE(config.save());
  EXPECT_EQ(warnings.str(),
            "⚠️  Error saving config: there is no settings directory to save in\n");
  EXPECT_EQ(config.claude_plan(), ConfigValue{std::string("pro")});
}

TEST_F(ConfigTest, WriteProtectedFileIsNotReplaced) {
  const std::filesystem::path path = dir / "shared/config.toml";
  write_file(path, "[general]\nrefresh_rate = 10\n");
  // The callback judges the result itself and returns 0 for a refused save with the expected text,
  // 1 otherwise.
  const int outcome = testing::with_unwritable_file(path, [&] {
    Config config = load(path);
    config.set("claude_plan", std::string("pro"));
    // The whole stream has to equal the save warning, which also shows that loading was silent:
    // the refusal comes from the write permission, not from a failed load.
    const bool refused =
        !config.save() && warnings.str() == "⚠️  Error saving config: Cannot write " +
                                                path.string() + ": Permission denied\n";
    return refused ? 0 : 1;
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(read_file(path), "[general]\nrefresh_rate = 10\n");
}

TEST_F(ConfigTest, DirectoryAtThePathWarnsOnLoadAndOnSave) {
  std::filesystem::create_directories(dir / "config.toml");
  Config config = load(dir / "config.toml");
  config.set("claude_plan", std::string("pro"));
  EXPECT_FALSE(config.save());
  const std::string path = (dir / "config.toml").string();
  // The stream is not cleared in between, so both warnings appear in order. The save reports the
  // failed load, not a write error.
  EXPECT_EQ(warnings.str(), "⚠️  Error loading config: Cannot read " + path +
                                ": Is a directory\n⚠️  Error saving config: " + path +
                                " could not be read and was left unchanged\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "config.toml"));
  // No temporary file is left behind by the failed save.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(ConfigTest, WarningsNeverPassControlCharactersToTheTerminal) {
  // Covers the load and the save warning at once: a directory stands at the path, so both fail and
  // both print it.
  std::filesystem::create_directories(dir / "odd\x1b[2J" / "config.toml");
  load(dir / "odd\x1b[2J" / "config.toml").save();
  // A file where the settings directory should be makes creating it fail.
  write_file(dir / "esc\x1b]0;x\x9b", "");
  // The provider can be empty because a path is given.
  const Config unreachable(dir / "esc\x1b]0;x\x9b" / "config.toml", {}, warnings);
  const std::string text = warnings.str();
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  // 0x9b is the one-byte form of ESC [, which some terminals obey, so escaping 0x1b alone would
  // not be enough.
  EXPECT_EQ(text.find('\x9b'), std::string::npos) << text;
  // The byte is shown as the four characters \x1b, so the user can still tell which path is meant.
  EXPECT_NE(text.find("odd\\x1b[2J"), std::string::npos) << text;
  EXPECT_NE(text.find("esc\\x1b]0;x\\x9b"), std::string::npos) << text;
}

TEST_F(ConfigTest, SetChangesMemoryOnly) {
  write_file(dir / "config.toml", "[general]\nrefresh_rate = 10\n");
  Config config = load(dir / "config.toml");
  config.set("refresh_rate", std::int64_t{7});
  EXPECT_EQ(config.refresh_rate(), ConfigValue{std::int64_t{7}});
  // A second Config reads the file afresh and still finds 10, so set() did not write.
  EXPECT_EQ(load(dir / "config.toml").refresh_rate(), ConfigValue{std::int64_t{10}});
  config.set("new_key", true, "new_section");
  // An unknown section is created on demand and goes to the end of the settings, where a save
  // would put it too.
  EXPECT_EQ(std::get<ConfigSection>(config.settings().back().second).front().first, "new_key");
}

// A negative refresh rate cannot be slept: the default serves, with a warning,
// and the file keeps what the user wrote.
TEST_F(ConfigTest, NegativeRefreshRateFallsBackToTheDefault) {
  const struct {
    const char* value;
    ConfigValue read;
    const char* warning;
  } cases[] = {
      {"-5", std::int64_t{3},
       "⚠️  Error loading config: refresh_rate -5 is negative; using 3\n"},
      {"-0.5", std::int64_t{3},
       "⚠️  Error loading config: refresh_rate -0.5 is negative; using 3\n"},
      {"0", std::int64_t{0}, ""},
      {"2.5", 2.5, ""},
      {"\"fast\"", std::int64_t{3},
       "⚠️  Setting refresh_rate = \"fast\" must be a number; using 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    warnings.str("");
    const std::string file = "[general]\nrefresh_rate = " + std::string(c.value) + "\n";
    write_file(dir / "config.toml", file);
    Config config = load(dir / "config.toml");
    EXPECT_EQ(config.refresh_rate(), c.read);
    EXPECT_EQ(warnings.str(), c.warning);
    config.set("refresh_rate", std::int64_t{4});  // --refresh 4
    EXPECT_EQ(config.refresh_rate(), ConfigValue{std::int64_t{4}});
  }
  EXPECT_EQ(read_file(dir / "config.toml"), "[general]\nrefresh_rate = \"fast\"\n");
}

TEST_F(ConfigTest, ReadsFollowTheDefaultsTable) {
  // Three departures from the defaults: a section name given as a number, an empty path, and a
  // section the defaults do not have.
  write_file(dir / "config.toml", "limits = 5\n[export]\nexport_path = \"\"\n[extra]\nk = 1\n");
  Config config = load(dir / "config.toml");
  // An empty text counts as no path, so callers need not test for it.
  EXPECT_FALSE(config.export_path().has_value());
  // The file does hold extra.k, but get() answers only for keys the defaults know; others are kept
  // for saving and cannot be read this way.
  EXPECT_THROW(config.get("k", "extra"), std::out_of_range);
  EXPECT_THROW(config.get("nope"), std::out_of_range);
  // A section the file gave as a plain value can no longer be read or written.
  EXPECT_THROW(config.daily_budget(), std::runtime_error);
  EXPECT_THROW(config.set("daily_budget", std::int64_t{1}, "limits"), std::runtime_error);

  config.set("export_path", std::string("out/x.json"), "export");
  EXPECT_EQ(config.export_path(), std::filesystem::path("out/x.json"));
}

// Unset, empty text, false and 0 all count as empty, so is_empty cannot tell a setting that was
// never given from one set to 0 or false.
TEST(ConfigValues, EmptinessFollowsTruthiness) {
  EXPECT_TRUE(is_empty(ConfigValue{}));
  EXPECT_TRUE(is_empty(ConfigValue{std::string()}));
  EXPECT_TRUE(is_empty(ConfigValue{false}));
  EXPECT_TRUE(is_empty(ConfigValue{std::int64_t{0}}));
  EXPECT_FALSE(is_empty(ConfigValue{std::string("pro")}));
  EXPECT_FALSE(is_empty(ConfigValue{true}));
}

}  // namespace
}  // namespace quarsmith
