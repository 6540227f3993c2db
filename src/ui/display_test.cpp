#include "ui/display.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <sstream>

#include "core/store/official_readings.h"
#include "doubles/fixed_clock.h"
#include "doubles/map_environment.h"
#include "doubles/memory_debug_log.h"
#include "test_support.h"
#include "ui/ansi.h"
#include "ui/box_helper.h"
#include "utils/debug_file_log.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::usage_line;
using testing::utc;
using testing::write_file;

// A dashboard on a temporary data folder with a fixed clock, an in-memory
// terminal and debug log, and settings that can be written per test.
class DisplayTest : public ::testing::Test {
 protected:
  // Both variables point into the temporary folder and live in a map, not in the process
  // environment, so the usage data of whoever runs the tests cannot change a result. The home
  // folder is named but not created.
  DisplayTest() {
    fs::create_directories(dir / "data");
    env.set("HOME", (dir / "home").string());
    env.set("CLAUDE_DATA_PATH", (dir / "data").string());
  }

  // Rewrites config.toml and replaces `config` before it builds the display. The context refers to
  // members of the fixture, so the display has to go before the fixture does; the tests hold it in
  // a local variable. A second call replaces the Config that the earlier display was given, so use
  // only the newest display.
  std::unique_ptr<QuarsmithDisplay> make(
      std::string_view settings = "[general]\nclaude_plan = \"pro\"\n") {
    write_file(dir / "config.toml", settings);
    config = std::make_unique<Config>(
        dir / "config.toml", [] { return fs::path(); }, warnings);
    // The clock and the usage lines are in UTC but the screen is in Berlin time: in June a reset
    // at 14:00Z appears as 16:00.
    const DisplayContext context{env,
                                 clock,
                                 out,
                                 console,
                                 debug_log,
                                 &testing::berlin_zone(),
                                 [this](double seconds) {
                                   // Records the pause and returns at once. Clearing `running`
                                   // here is what lets start() return after one screen; without it
                                   // the loop would spin with no real waiting.
                                   slept.push_back(seconds);
                                   if (stop_after_sleep) stop_after_sleep->running = false;
                                 },
                                 [] {
                                   // A fixed size keeps the layout independent of the window the
                                   // tests run in.
                                   return TerminalSize{80, 50};
                                 }};
    return std::make_unique<QuarsmithDisplay>(*config, context);
  }

  // Declared first and so destroyed last, after the members that were given paths inside it.
  TempDir dir;
  MapEnvironment env;
  // The present for each test that does not call set(). An entry at 10:05 belongs to a session
  // counted from 10:00, which is still running at 12:30.
  FixedClock clock{utc("2025-06-15T12:30:00")};
  std::ostringstream out;
  std::istringstream in;
  // Built from `out` and `in`, so it must stay below them. With false as the third argument its
  // text carries no colour codes; the Goodbye test passes true and gets them.
  Console console{out, in, false};
  MemoryDebugLog debug_log;
  std::ostringstream warnings;
  std::unique_ptr<Config> config;
  std::vector<double> slept;
  /// A dashboard whose loop ends after its first pause, for tests of start().
  QuarsmithDisplay* stop_after_sleep = nullptr;
};

TEST_F(DisplayTest, CycleLoadsThirtyDaysAndTakesTheActiveSession) {
  // The entry of 1 May is 45 days before the fixed clock and falls outside the thirty days, so two
  // of the three entries count.
  write_file(dir / "data/p/a.jsonl",
             usage_line("old", "2025-05-01T10:00:00Z", 1, 1) +
                 usage_line("m1", "2025-06-15T10:05:00Z", 1000, 500) +
                 usage_line("m2", "2025-06-15T11:00:00Z", 100, 100, "claude-opus-4"));
  // An empty file in a hidden folder still counts as a file, hence two files, but adds no entry.
  write_file(dir / "data/.hidden/b.jsonl", "");
  auto display = make();
  display->update_data();
  const DisplayState& state = display->state;
  EXPECT_EQ(state.error_message, std::nullopt);
  EXPECT_EQ(state.debug_entry_count, 2);
  EXPECT_EQ(state.debug_file_count, 2);
  ASSERT_EQ(state.current_sessions.size(), 1u);
  // The first entry counts 1,000 + 500 tokens as they are; the 200 tokens of the Opus entry weigh
  // five times as much and give 1,000.
  EXPECT_EQ(state.current_tokens, 1500.0 + 1000.0);
  EXPECT_EQ(state.detected_plan, "pro");
  EXPECT_EQ(state.max_tokens, 44'000);
  EXPECT_EQ(debug_log.text, "");  // debug mode is off
}

TEST_F(DisplayTest, FailedCycleKeepsTheLastGoodDataUntilTheNextGoodOne) {
  write_file(dir / "data/a.jsonl", usage_line("m1", "2025-06-15T10:05:00Z", 1000, 500));
  auto display = make();
  display->update_data();
  // Renaming the data folder away makes the second cycle fail. Its message is set, while tokens
  // and sessions must still be those of the first cycle, so the screen does not fall back to empty
  // figures.
  fs::rename(dir / "data", dir / "gone");
  display->update_data();
  EXPECT_NE(display->state.error_message.value_or("").find("Claude data directory not found"),
            std::string::npos);
  EXPECT_EQ(display->state.current_tokens, 1500.0);
  EXPECT_EQ(display->state.current_sessions.size(), 1u);

  // With the folder back, the next cycle succeeds and has to clear the message.
  fs::rename(dir / "gone", dir / "data");
  display->update_data();
  EXPECT_EQ(display->state.error_message, std::nullopt);
}

TEST_F(DisplayTest, PlanIsDetectedOnceFromUsageWhenTheSettingsHaveNone) {
  write_file(dir / "data/a.jsonl", usage_line("m1", "2025-06-15T10:05:00Z", 40'000, 0));
  auto display = make("[general]\nclaude_plan = \"Max5\"\n");
  display->update_data();
  EXPECT_EQ(display->state.detected_plan, "max5");
  EXPECT_EQ(display->state.max_tokens, 220'000);

  // Brings the same session to 440,000 weighted tokens, twice the max5 limit of 220,000. The plan
  // must stay as it was first detected, or the limit on the screen would move in the middle of a
  // session.
  write_file(dir / "data/b.jsonl", usage_line("m2", "2025-06-15T11:05:00Z", 400'000, 0));
  display->update_data();
  EXPECT_EQ(display->state.detected_plan, "max5");
}

TEST_F(DisplayTest, DebugModeWritesBothBlocksAndThePlanLine) {
  write_file(dir / "data/a.jsonl", usage_line("m1", "2025-06-15T10:05:00Z", 1000, 500));
  auto display = make("[general]\nclaude_plan = \"max20\"\n[advanced]\ndebug_mode = true\n");
  display->update_data();
  // The whole log is compared, so wording, order and blank lines are all fixed here. The session
  // starts at 10:00 although its entry is from 10:05, and the switch threshold is half the limit:
  // 800,000 / 2 = 400,000.
  EXPECT_EQ(debug_log.text,
            "=== TOKEN DEBUG INFO ===\n"
            "Total entries: 1\n"
            "CLAUDE SONNET 4: 1,500 raw -> 1,500.0 weighted (weight: 1.0x)\n"
            "Total weighted: 1,500.0\n"
            "\n=== WEIGHTED TOKEN CALCULATION ===\n"
            "Current session raw tokens: 1,500\n"
            "Current session weighted tokens: 1,500.0\n"
            "Session started: 2025-06-15 10:00:00+00:00\n"
            "Using WEIGHTED tokens for display: 1,500.0\n"
            "MAX20 limit per session: 800,000 weighted tokens\n"
            "50% switch threshold: 400,000 weighted tokens\n");
  // The plan line goes to the console, not to the debug log, and nothing else may be printed by
  // the cycle.
  EXPECT_EQ(out.str(), "Plan: max20 (800,000 Tokens)\n");
}

TEST_F(DisplayTest, StartDrawsOnTheAlternateScreenAndRestoresIt) {
  auto display = make("[general]\nclaude_plan = \"pro\"\nshow_logo = false\nrefresh_rate = 0.5\n");
  stop_after_sleep = display.get();
  display->start();
  const std::string text = out.str();
  // rfind with position 0 can only match at the start, so this is a prefix check: enter the
  // alternate screen, clear it, go to the top left, hide the cursor, then go to the top left again
  // for the first drawing.
  EXPECT_EQ(text.rfind("\x1b[?1049h\x1b[2J\x1b[H\x1b[?25l\x1b[H", 0), 0u) << text;
  EXPECT_NE(text.find("Q U A R S M I T H"), std::string::npos);
  // The cursor comes back and the alternate screen is left before the farewell is printed; in the
  // other order the farewell would vanish with the alternate screen.
  EXPECT_TRUE(
      text.ends_with("\x1b[?25h\x1b[?1049l\n🐺 Danke für die Nutzung vom Quarsmith Monitor!\n"
                     "Besuche quarsmith.dev für weitere Tools\n\n"))
      << text;
  EXPECT_EQ(slept, std::vector<double>{0.5});
}

// TERM=dumb: no escape sequence at all, neither colours nor the alternate
// screen nor links; every screen comes as plain text after the last.
TEST_F(DisplayTest, ADumbTerminalGetsPlainTextScreens) {
  write_file(dir / "data/a.jsonl", usage_line("m1", "2025-06-15T10:05:00Z", 1000, 500));
  env.set("TERM", "dumb");
  auto display = make("[general]\nclaude_plan = \"pro\"\nshow_logo = false\nrefresh_rate = 0.5\n");
  stop_after_sleep = display.get();
  display->start();
  const std::string text = out.str();
  // One search for the escape byte covers colours, cursor moves, screen switches and links
  // together.
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_NE(text.find("Q U A R S M I T H"), std::string::npos) << text;
  EXPECT_NE(text.find("| quarsmith.dev"), std::string::npos) << text;
  EXPECT_TRUE(
      text.ends_with("\n🐺 Danke für die Nutzung vom Quarsmith Monitor!\n"
                     "Besuche quarsmith.dev für weitere Tools\n\n"))
      << text;
}

// A debug log that cannot be written (another user's file, a link) never
// changes the figures: the cycle goes on, and the status line says it.
TEST_F(DisplayTest, ARefusedDebugLogChangesNoFigure) {
  write_file(dir / "data/a.jsonl", usage_line("m1", "2025-06-15T10:05:00Z", 1000, 500));
  // The link's target does not exist. A log that followed the link would create it, which the last
  // check of this test rules out.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "debug.log");
  FileDebugLog refused_log(dir / "debug.log");
  write_file(dir / "config.toml",
             "[general]\nclaude_plan = \"pro\"\n[advanced]\ndebug_mode = true\n");
  config = std::make_unique<Config>(
      dir / "config.toml", [] { return fs::path(); }, warnings);
  // Built by hand because make() always hands over the in-memory log, and the refusal needs a real
  // file log.
  const DisplayContext context{env,           clock,
                               out,           console,
                               refused_log,   &testing::berlin_zone(),
                               [](double) {}, [] { return TerminalSize{80, 50}; }};
  QuarsmithDisplay display(*config, context);
  // The second round shows that the refusal is still reported, and still harmless to the figures,
  // once the log has already been turned down.
  for (int cycle = 0; cycle < 2; ++cycle) {
    display.update_data();
    EXPECT_EQ(display.state.error_message, std::nullopt);
    EXPECT_EQ(display.state.current_tokens, 1500.0);
    const std::string screen = strip_ansi(display.create_layout_simple());
    EXPECT_NE(screen.find("Status: ONLINE"), std::string::npos) << screen;
    EXPECT_NE(screen.find("| Debug-Log abgelehnt"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("KEINE AKTIVE SESSION"), std::string::npos) << screen;
  }
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

// In debug mode the dashboard says in its debug log, once per cycle's log,
// what the status line and the export say on standard error.
TEST_F(DisplayTest, DebugLogTellsOfARefusedCacheFolder) {
  write_file(dir / "data/a.jsonl", usage_line("m1", "2025-06-15T10:05:00Z", 1000, 500));
  env.set("XDG_CACHE_HOME", (dir / "cache").string());
  fs::create_directories(dir / "cache/quarsmith-monitor");
  // Opens the folder to group and others, the condition the notice names.
  fs::permissions(dir / "cache/quarsmith-monitor", fs::perms::all);
  auto display = make("[general]\nclaude_plan = \"pro\"\n[advanced]\ndebug_mode = true\n");
  for (int cycle = 0; cycle < 2; ++cycle) {
    display->update_data();
    const std::string notice = "\n=== NOTICES ===\n⚠️  Cache folder " +
                               (dir / "cache/quarsmith-monitor").string() +
                               " not used: it is writable by group or others; running without "
                               "the cache\n";
    // The notice must be the last block of the log. Equal results from find and rfind mean it
    // occurs once, even after the second cycle, so each cycle starts its log afresh.
    EXPECT_TRUE(debug_log.text.ends_with(notice)) << debug_log.text;
    EXPECT_EQ(debug_log.text.find(notice), debug_log.text.rfind(notice));
  }
  EXPECT_TRUE(fs::is_empty(dir / "cache/quarsmith-monitor"));
}

TEST_F(DisplayTest, ThemeAndCompactModeComeFromTheSettings) {
  write_file(dir / "data/a.jsonl", usage_line("m1", "2025-06-15T10:05:00Z", 1000, 500));
  const std::string settings =
      "[general]\nclaude_plan = \"pro\"\ntheme = \"matrix\"\n[display]\ncompact_mode = true\n";
  auto display = make(settings);
  display->update_data();
  const std::string matrix = display->create_layout_simple();
  EXPECT_NE(matrix.find("[COMPACT]"), std::string::npos);  // on a 50-line terminal
  EXPECT_NE(matrix.find(std::string(PLAIN_GREEN) + "╔"), std::string::npos);
  EXPECT_EQ(matrix.find(CYAN), std::string::npos);

  // NO_COLOR leaves bold, dim and blink, whatever the theme.
  env.set("NO_COLOR", "1");
  display = make(settings);
  display->update_data();
  const std::string plain = display->create_layout_simple();
  // Without the escape codes both screens must be the same text: NO_COLOR may change the styling
  // but not the words or the layout.
  EXPECT_EQ(strip_ansi(plain), strip_ansi(matrix));
  EXPECT_NE(plain.find(DIM), std::string::npos);
  // The first two catch a colour that opens a sequence, normal (30 to 37) and bright (90 to 97);
  // the last two catch one that follows another attribute, as in "\x1b[2;32m".
  for (const char* colour : {"\x1b[3", "\x1b[9", ";3", ";9"}) {
    EXPECT_EQ(plain.find(colour), std::string::npos) << colour;
  }
}

// A theme the file misspells is named once, and the default serves.
TEST_F(DisplayTest, UnknownThemeInTheSettingsIsNamedAndTheDefaultServes) {
  auto display = make("[general]\nclaude_plan = \"pro\"\ntheme = \"Matrix\"\n");
  EXPECT_EQ(warnings.str(),
            "⚠️  Setting theme = \"Matrix\" is none of \"cyberpunk\", \"matrix\" and "
            "\"minimal\"; using \"cyberpunk\"\n");
  display->update_data();
  EXPECT_NE(display->create_layout_simple().find(CYAN), std::string::npos);
  EXPECT_EQ(out.str(), "");
}

// The display settings of a new settings file, each changed, change the
// screen; the language too.
TEST_F(DisplayTest, DisplaySettingsShapeTheScreen) {
  write_file(dir / "data/a.jsonl", usage_line("m1", "2025-06-15T10:05:00Z", 10000, 5000));
  auto display = make(
      "[general]\nclaude_plan = \"pro\"\nlanguage = \"en\"\n[display]\nshow_cost = false\n"
      "show_projections = false\ntime_format = \"12h\"\nnumber_format = \"plain\"\n");
  display->update_data();
  const std::string screen = strip_ansi(display->create_layout_simple());
  EXPECT_EQ(warnings.str(), "");
  for (const char* shown : {"Time: 2:30:00 PM", "Session reset: 5:00 PM", "44000 token limit"}) {
    EXPECT_NE(screen.find(shown), std::string::npos) << shown << "\n" << screen;
  }
  for (const char* gone : {"COST TRACKER", "Projection", "44,000"}) {
    EXPECT_EQ(screen.find(gone), std::string::npos) << gone;
  }
}

TEST(Goodbye, WearsTheConsoleTheme) {
  std::ostringstream out;
  std::istringstream in;
  // MATRIX colours both lines green, while MINIMAL below uses only bold and dim, so the two
  // together show that the styling comes from the console's theme.
  const Console matrix(out, in, true, false, Theme::MATRIX);
  EXPECT_EQ(goodbye_text(matrix),
            "\n\x1b[92m🐺 Danke für die Nutzung vom Quarsmith Monitor!\x1b[0m\n"
            "\x1b[2;32mBesuche quarsmith.dev für weitere Tools\x1b[0m\n\n");
  const Console minimal(out, in, true, false, Theme::MINIMAL);
  EXPECT_EQ(goodbye_text(minimal),
            "\n\x1b[1m🐺 Danke für die Nutzung vom Quarsmith Monitor!\x1b[0m\n"
            "\x1b[2mBesuche quarsmith.dev für weitere Tools\x1b[0m\n\n");
}

TEST(PlanLine, NamesNoneWithoutAPlan) {
  // The [dim] tags are still in the returned string; turning them into styling is left to whoever
  // prints it.
  EXPECT_EQ(format_plan_line(std::nullopt, 44'000), "[dim]Plan: None (44,000 Tokens)[/dim]");
}

TEST(RefreshSeconds, AcceptsNumbersOnly) {
  // Whole numbers and fractions are both accepted and zero is allowed; a negative number, a string
  // and an unset value each throw.
  EXPECT_EQ(refresh_seconds(std::int64_t{3}), 3.0);
  EXPECT_EQ(refresh_seconds(0.0), 0.0);
  EXPECT_THROW(refresh_seconds(std::int64_t{-1}), std::runtime_error);
  EXPECT_THROW(refresh_seconds(std::string("fast")), std::runtime_error);
  EXPECT_THROW(refresh_seconds(ConfigValue{}), std::runtime_error);
}

// The provider's reading that a status line kept: shown while it is at most
// half an hour old and its window runs, named in the debug log; older, the
// screen is the one without it, byte for byte.
TEST_F(DisplayTest, FreshReadingIsShownAndNamedStaleOneChangesNothing) {
  // The reading below counted m1 alone; m2 came after it.
  write_file(dir / "data/p/a.jsonl", usage_line("m1", "2025-06-15T12:05:00Z", 1000, 500) +
                                         usage_line("m2", "2025-06-15T12:20:00Z", 1000, 500));
  env.set("XDG_STATE_HOME", (dir / "state").string());
  auto display = make("[general]\nclaude_plan = \"pro\"\n[advanced]\ndebug_mode = true\n");
  display->update_data();
  const std::string without = display->create_layout_simple();

  const fs::path folder = dir / "state/quarsmith-monitor";
  const OfficialReading reading{utc("2025-06-15T12:10:00"),
                                {OfficialWindow{10.0, utc("2025-06-15T14:00:00")},
                                 OfficialWindow{2.0, utc("2025-06-20T09:00:00")}},
                                1'500.0,
                                std::nullopt};
  ASSERT_TRUE(record_reading(folder, reading, reading.read_at).warnings.empty());
  // 1,500 more tokens since the reading: 10 % + 1,500 / 15,000 = 20 % now.
  display->update_data();
  EXPECT_EQ(display->state.official_reading, reading);
  EXPECT_EQ(display->state.implied_limit, 15'000.0);
  ASSERT_TRUE(display->state.official_now);
  EXPECT_DOUBLE_EQ(display->state.official_now->five_hour.percentage, 20.0);
  const std::string with = strip_ansi(display->create_layout_simple());
  EXPECT_NE(with.find("┌─ TOKEN-LEVEL [OPTIMAL ] · Offiziell · Reset 16:00 ─"), std::string::npos)
      << with;
  EXPECT_NE(with.find("░]  20.0%   │\n│ Schätzung: 3,000 / 44,000 Token (6.8%)     "),
            std::string::npos)
      << with;
  EXPECT_NE(with.find("│ Offiziell 10% Reset 16:00 · 7d 2% · Fr 11:00 · vor 20m · ≈15,000 │"),
            std::string::npos)
      << with;
  EXPECT_NE(
      debug_log.text.find("\n=== OFFICIAL READING ===\nFile: " + (folder / "readings").string() +
                          "\nRead at: 2025-06-15 12:10:00+00:00\n"
                          "Five hours: 10% until 2025-06-15 14:00:00+00:00\n"
                          "Seven days: 2% until 2025-06-20 09:00:00+00:00\n"
                          "Weighted tokens in the window: 1,500.0\n"
                          "Implied limit: 15,000\n"
                          "Five hours now: 10% + (3,000.0 - 1,500.0) / 15,000 x 100 = 20.0%\n"
                          "Seven days now (read at 2025-06-15 12:10:00+00:00): 2% as read\n"),
      std::string::npos)
      << debug_log.text;

  clock.set(utc("2025-06-15T12:40:01"));
  display->update_data();
  EXPECT_EQ(display->state.official_reading, std::nullopt);
  clock.set(utc("2025-06-15T12:30:00"));
  fs::remove(folder / "readings");
  display->update_data();
  EXPECT_EQ(display->create_layout_simple(), without);
  EXPECT_EQ(debug_log.text.find("OFFICIAL"), std::string::npos);
}

}  // namespace
}  // namespace quarsmith
