#include "ui/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "doubles/map_environment.h"
#include "ui/ansi.h"
#include "ui/screen_test_support.h"
#include "utils/local_zone.h"

namespace quarsmith {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::Dashboard;
using testing::expect_golden;
using testing::terminal_columns;
using testing::usage;
using testing::utc;
using testing::visible;

// 15 June 2025 is in summer time (+02:00): the 07:00 window runs from 05:00
// to 10:00 UTC.
UtcTime at(std::string_view hh_mm) {
  // Takes UTC, not local time: at("08:00") is 10:00 on a clock in summer time at +02:00.
  return utc("2025-06-15T" + std::string(hh_mm) + ":00");
}

// Sessions before today's: two earlier this month, three within the last
// week, one in May.
std::vector<UsageEntry> history() {
  // The entries stand in time order, and working_morning appends later ones, so the order holds
  // for the joined list.
  return {
      usage(utc("2025-05-31T08:00:00"), 5000, 1000), usage(utc("2025-06-01T09:00:00"), 4000, 1000),
      usage(utc("2025-06-03T15:30:00"), 4000, 1000), usage(utc("2025-06-10T06:00:00"), 3000, 500),
      usage(utc("2025-06-12T11:20:00"), 3000, 500),  usage(utc("2025-06-14T19:30:00"), 3000, 500),
  };
}

// A morning of work with three breaks longer than ten minutes, 12,500
// weighted tokens in all.
std::vector<UsageEntry> working_morning() {
  // The breaks are 05:12 to 05:40, 05:45 to 06:30 and 06:30 to 07:50. At the usual clock of 08:00
  // the last entry is exactly ten minutes old. Moving an entry changes the golden screens.
  std::vector<UsageEntry> entries = history();
  entries.push_back(usage(at("05:10"), 1200, 300));
  entries.push_back(usage(at("05:12"), 800, 200));
  entries.push_back(usage(at("05:40"), 400, 100, ModelType::OPUS_4));
  entries.push_back(usage(at("05:45"), 2000, 500));
  entries.push_back(usage(at("06:30"), 5000, 0, ModelType::HAIKU_4));
  entries.push_back(usage(at("07:50"), 3000, 1000));
  return entries;
}

// Covers each source by itself and mixed. Surrounding spaces are accepted; zero, negative,
// fractional, empty, non-numeric and overflowing values count as missing. A device size of 0 also
// counts as missing, so 0x50 becomes 80x50: only the unknown dimension falls back.
TEST(TerminalSize, EnvironmentThenTerminalThenFallback) {
  const struct {
    MapEnvironment env;
    std::optional<TerminalSize> device;
    TerminalSize expected;
  } cases[] = {
      {{}, std::nullopt, {80, 24}},
      {{}, TerminalSize{120, 40}, {120, 40}},
      {{{"COLUMNS", "100"}, {"LINES", "30"}}, TerminalSize{120, 40}, {100, 30}},
      {{{"LINES", "30"}}, TerminalSize{120, 40}, {120, 30}},
      {{{"COLUMNS", " 90 "}}, std::nullopt, {90, 24}},
      {{{"COLUMNS", "0"}, {"LINES", "-5"}}, TerminalSize{120, 40}, {120, 40}},
      {{{"COLUMNS", "wide"}, {"LINES", "3.5"}}, std::nullopt, {80, 24}},
      {{{"COLUMNS", ""}, {"LINES", "99999999999"}}, TerminalSize{0, 0}, {80, 24}},
      {{}, TerminalSize{0, 50}, {80, 50}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_terminal_size(c.env, c.device), c.expected)
        << c.expected.columns << "x" << c.expected.lines;
  }
}

// Both variables are set, so the result does not depend on whether the test's own output is a
// terminal.
TEST(TerminalSize, QueryPrefersTheEnvironment) {
  EXPECT_EQ(query_terminal_size(MapEnvironment{{"COLUMNS", "132"}, {"LINES", "43"}}),
            (TerminalSize{132, 43}));
}

TEST(ProjectLink, LabelDropsTheScheme) {
  EXPECT_EQ(project_link_label("https://quarsmith.io"), "quarsmith.io");
  EXPECT_EQ(project_link_label("http://example.org/tools"), "example.org/tools");
  // Without a scheme the address comes back whole.
  EXPECT_EQ(project_link_label("quarsmith.io"), "quarsmith.io");
}

TEST(Screen, GoldenActiveSessionInEachMode) {
  Dashboard dashboard(at("08:00"));
  dashboard.load(working_morning());
  // 50 lines hold the normal layout of 46. Below, 40 lines force the compact one of 39, and 27 fit
  // the very compact one exactly.
  dashboard.terminal = {80, 50};
  expect_golden("screen_active_normal", dashboard.screen());
  dashboard.terminal = {100, 40};
  expect_golden("screen_active_compact", dashboard.screen());
  dashboard.terminal = {80, 27};
  expect_golden("screen_active_very_compact", dashboard.screen());
  // The default terminal size: the debug line and the footer give way.
  dashboard.terminal = {80, 24};
  expect_golden("screen_active_24_lines", dashboard.screen());
}

TEST(Screen, GoldenCompactOnRequestAtATallTerminal) {
  Dashboard dashboard(at("08:00"));
  dashboard.load(working_morning());
  dashboard.terminal = {80, 50};
  // The normal layout would fit in 50 lines, so only this setting can cause the compact one.
  dashboard.settings.compact = true;
  expect_golden("screen_compact_requested_tall", dashboard.screen());

  // The same screen a 40-line terminal gets, but for the size in the debug line.
  std::vector<std::string> requested = dashboard.lines();
  dashboard.settings.compact = false;
  dashboard.terminal = {80, 40};
  std::vector<std::string> chosen = dashboard.lines();
  // The last lines must differ, because the debug line shows 50x80 in one and 40x80 in the other.
  // Removing them leaves screens that have to match exactly.
  EXPECT_NE(requested.back(), chosen.back());
  requested.pop_back();
  chosen.pop_back();
  EXPECT_EQ(requested, chosen);
}

// The countdown's last half minute: red and blinking in cyberpunk.
TEST(Screen, GoldenThemes) {
  Dashboard dashboard(at("10:00") - seconds(30));
  dashboard.load(working_morning());
  dashboard.terminal = {80, 50};
  // Assigning a whole settings object also resets what it doesn't name: the second assignment
  // below turns compact off again, so the minimal theme is drawn in the normal layout.
  dashboard.settings = {.compact = true, .theme = Theme::MATRIX};
  expect_golden("screen_matrix_compact", dashboard.screen());
  dashboard.settings = {.theme = Theme::MINIMAL};
  expect_golden("screen_minimal", dashboard.screen());
}

// Every SGR parameter of `screen`.
std::set<std::string> sgr_parameters(std::string_view screen) {
  std::set<std::string> out;
  // Looks only for escape followed by an opening bracket, so the link sequences, which use a
  // closing bracket, are passed over.
  for (std::size_t pos = screen.find("\x1b["); pos != std::string_view::npos;
       pos = screen.find("\x1b[", pos + 1)) {
    const std::size_t end = screen.find_first_not_of("0123456789;", pos + 2);
    // Sequences ending in another letter are not styles, and an unfinished one at the end of the
    // text is skipped as well.
    if (end == std::string_view::npos || screen[end] != 'm') continue;
    std::string_view params = screen.substr(pos + 2, end - pos - 2);
    while (!params.empty()) {
      // "1;92" yields "1" and "92". For the last parameter find returns npos, substr takes the
      // rest, and the view is emptied, which ends the loop.
      const std::size_t semi = params.find(';');
      out.emplace(params.substr(0, semi));
      params.remove_prefix(semi == std::string_view::npos ? params.size() : semi + 1);
    }
  }
  return out;
}

TEST(Screen, ThemesChangeOnlyTheStyles) {
  const struct {
    Theme theme;
    std::set<std::string> allowed;
  } cases[] = {
      {Theme::MATRIX, {"0", "1", "2", "5", "32", "92"}},
      {Theme::MINIMAL, {"0", "1", "2", "5"}},
  };
  for (const auto& c : cases) {
    // The three times give a screen without countdown, one with the blinking countdown and one
    // without an active session.
    for (const UtcTime now : {at("08:00"), at("10:00") - seconds(30), at("10:30")}) {
      // With a session these heights give the normal layout, the very compact one, and the very
      // compact one with parts left out.
      for (const int terminal_lines : {50, 30, 24}) {
        Dashboard dashboard(now);
        dashboard.load(working_morning());
        dashboard.terminal = {80, terminal_lines};
        // Drawn from the same dashboard just before the themed screen, so clock, data and size are
        // equal and the theme is the one setting changed.
        const std::string cyberpunk = dashboard.screen();
        dashboard.settings.theme = c.theme;
        const std::string themed = dashboard.screen();
        EXPECT_EQ(strip_ansi(themed), strip_ansi(cyberpunk)) << visible(themed);
        const std::set<std::string> used = sgr_parameters(themed);
        // includes needs both ranges sorted in the same order, which two string sets guarantee. A
        // theme may use fewer styles than allowed, but none beyond them.
        EXPECT_TRUE(std::includes(c.allowed.begin(), c.allowed.end(), used.begin(), used.end()))
            << visible(themed);
      }
    }
  }
}

// After a failed cycle the previous sessions stay, but the window that is
// open now has no entry yet.
TEST(Screen, GoldenNoActiveSessionAfterAnError) {
  // 10:30 lies after the window's end at 10:00, so the loaded entries leave no session active.
  Dashboard dashboard(at("10:30"));
  dashboard.load(working_morning());
  dashboard.state.error_message = "Claude data directory not found";
  expect_golden("screen_no_session_error", dashboard.screen());
}

TEST(Screen, GoldenCountdowns) {
  // The extra 0.9 seconds prove that the reading is rounded down: 29:59.9 must show 29:59, not
  // 30:00. The pair around five minutes pins the colour change, yellow at exactly 5:00 and red
  // just below it.
  const struct {
    const char* name;
    Microseconds before_end;
  } cases[] = {
      {"screen_countdown_29_59", minutes(29) + seconds(59) + Microseconds(900'000)},
      {"screen_countdown_05_00", minutes(5)},
      {"screen_countdown_04_59", minutes(4) + seconds(59) + Microseconds(900'000)},
      {"screen_countdown_00_30", seconds(30)},
  };
  for (const auto& c : cases) {
    Dashboard dashboard(at("10:00") - c.before_end);
    dashboard.load(working_morning());
    dashboard.terminal = {80, 27};
    expect_golden(c.name, dashboard.screen());
  }
}

std::string status_line(Dashboard& dashboard) {
  for (const std::string& line : dashboard.lines()) {
    if (line.find("Status:") != std::string::npos) return line;
  }
  // An empty result has no columns, so callers that check the width fail clearly when no status
  // line was drawn.
  return "";
}

// The plain text online is 49 columns: 11 up to the word, 6 for ONLINE, 9 for the time's label, 8
// for the time, 3 for the separator and 12 for the link. That leaves 64 - 49 = 15. ERROR is one
// column shorter, giving 16, and a countdown takes 10 more, giving 5.
TEST(StatusLine, PaddingKeepsTheBorderInColumn68) {
  const struct {
    Microseconds before_end;
    const char* error;
    int padding;
  } cases[] = {
      {minutes(120), nullptr, 15},
      {minutes(120), "", 15},  // an empty message is no error
      {minutes(120), "boom", 16},
      {minutes(10), nullptr, 5},
  };
  for (const auto& c : cases) {
    Dashboard dashboard(at("10:00") - c.before_end);
    dashboard.load(working_morning());
    if (c.error != nullptr) dashboard.state.error_message = c.error;
    const std::string line = status_line(dashboard);
    EXPECT_EQ(terminal_columns(line), 68) << visible(line);
    // Colour codes around the padding are part of the comparison, so the spaces are counted
    // between the last GREEN and the border.
    const std::string tail = std::string(GREEN) + std::string(c.padding, ' ') + " ║" + RESET;
    EXPECT_TRUE(line.ends_with(tail)) << visible(line);
  }
}

TEST(StatusLine, LongLabelPushesTheBorderOut) {
  Dashboard dashboard(at("08:00"));
  dashboard.load(working_morning());
  dashboard.website = "https://a-rather-long-project-address.example";  // 37 columns
  const std::string line = status_line(dashboard);
  EXPECT_EQ(terminal_columns(line), 68 + 37 - 27);
  // With no room left the padding is empty, and the border follows the link after its single
  // space.
  EXPECT_TRUE(line.ends_with(std::string(OSC8_END) + GREEN + " ║" + RESET)) << visible(line);
}

TEST(StatusLine, CountdownOnlyInTheLastHalfHourOfAKnownSession) {
  Dashboard dashboard(at("09:30"));
  dashboard.load(working_morning());
  EXPECT_EQ(status_line(dashboard).find("⏰"), std::string::npos) << "exactly 30 minutes left";

  // 10:00 minus 09:45:01 is 14:59, inside the yellow range.
  dashboard.clock.set(at("09:45") + seconds(1));
  EXPECT_NE(status_line(dashboard).find(std::string(YELLOW) + "⏰14:59"), std::string::npos);

  // The organizer still knows the session, but the dashboard holds no sessions.
  dashboard.state.current_sessions.clear();
  // This is the list the countdown looks at; the sessions are cleared with it to keep the state
  // consistent. The clock stays at 09:45:01, so a missing countdown can't come from the time.
  dashboard.state.session_totals.clear();
  EXPECT_EQ(status_line(dashboard).find("⏰"), std::string::npos);
}

// What the C library shows for `when` under the TZ currently set.
std::string c_library_time(UtcTime when, const char* format) {
  // Rounded down to whole seconds, because time_t has no fractions here and the screen's clock
  // shows none.
  const std::time_t time = std::chrono::floor<seconds>(when).time_since_epoch().count();
  std::tm local{};
  localtime_r(&time, &local);
  // 16 bytes hold the longest format used, HH:MM:SS with its terminator. A longer format needs a
  // larger buffer, since strftime leaves the contents undefined when the text doesn't fit.
  char text[16];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

TEST(LocalTimes, ClockAndResetTimeFollowTzLikeTheCLibrary) {
  const UtcTime now = at("08:00") + seconds(17);
  const UtcTime session_end = at("10:00");
  // One object serves all seven settings and is created before TZ is changed, so a zone remembered
  // from its creation or from an earlier pass would show up as a wrong time.
  const ProcessLocalZone process_zone;
  // Half-hour and 45-minute offsets, a leading colon, a rule string, an
  // unknown name (UTC) and no TZ at all (the system zone).
  const std::optional<std::string> zones[] = {"Asia/Kolkata",
                                              "Asia/Kathmandu",
                                              "America/St_Johns",
                                              ":Europe/Berlin",
                                              "CET-1CEST,M3.5.0,M10.5.0/3",
                                              "Nowhere/Atlantis",
                                              std::nullopt};
  for (const auto& tz_value : zones) {
    // Has to stand before the dashboard draws and before c_library_time runs, so that both read
    // the same TZ.
    const testing::ScopedTz tz(tz_value);
    Dashboard dashboard(now);
    dashboard.local_zone = &process_zone;
    dashboard.load(working_morning());
    const std::string screen = dashboard.screen();
    const std::string name = tz_value.value_or("(unset)");
    // The expected time comes from the C library under the same TZ, so the check needs no table of
    // offsets and also works for whatever zone the machine has when TZ is unset.
    EXPECT_NE(screen.find(std::string("Zeit: ") + CYAN + c_library_time(now, "%H:%M:%S")),
              std::string::npos)
        << name << "\n"
        << visible(screen);
    EXPECT_NE(screen.find(std::string("Session-Reset: ") + CYAN +
                          c_library_time(session_end, "%H:%M") + " "),
              std::string::npos)
        << name << "\n"
        << visible(screen);
  }
  // The figures themselves, for one zone, so that a C library gone wrong shows.
  const testing::ScopedTz tz("Asia/Kathmandu");
  // 08:00:17 UTC plus 5:45 is 13:45:17.
  EXPECT_EQ(c_library_time(now, "%H:%M:%S"), "13:45:17");
}

// Whether some line of `lines` holds `text`.
bool has_line_with(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(), [text](const std::string& line) {
    return line.find(text) != std::string::npos;
  });
}

// Every height from 10 to 60 lines: the largest layout that fits, at full
// size where one does, never taller than the terminal, and never without the
// status line and the gauge (and, with a session, the timer). Where the full
// layout fits, the screen is the one a tall terminal gets.
TEST(Screen, NeverTallerThanTheTerminal) {
  // The three sizes are the full line counts of the layouts. With compact requested, the entry for
  // normal equals the compact one, because the larger layout is skipped. The last column lists
  // texts that must appear at every height tested.
  const struct {
    const char* name;
    bool session;
    bool compact;
    std::size_t normal, compact_lines, very_compact;
    std::vector<std::string_view> kept;
  } cases[] = {
      {"session",
       true,
       false,
       46,
       39,
       27,
       {"Status:", "TOKEN-LEVEL", "🟢", "SESSION-TIMER", "⏱"}},
      {"session, --compact", true, true, 39, 39, 27, {"Status:", "TOKEN-LEVEL", "SESSION-TIMER"}},
      {"no session", false, false, 25, 23, 21, {"Status:", "KEINE DATEN", "KEINE AKTIVE SESSION"}},
      {"no session, --compact", false, true, 23, 23, 21, {"Status:", "KEINE AKTIVE SESSION"}},
  };
  for (const auto& c : cases) {
    Dashboard dashboard(at("08:00"));  // pauses, model and projection: every optional line
    if (c.session) dashboard.load(working_morning());
    dashboard.settings.compact = c.compact;
    dashboard.terminal = {80, 60};
    // Drawn at 60 lines, taller than any layout here, as the reference for every height where the
    // largest allowed layout fits.
    std::vector<std::string> tall = dashboard.lines();
    // The debug line names the size; everything else is the tall screen.
    if (c.session) tall.pop_back();
    for (int height = 10; height <= 60; ++height) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(height) + " lines");
      dashboard.terminal = {80, height};
      std::vector<std::string> lines = dashboard.lines();
      const auto fits = static_cast<std::size_t>(height);
      // Below the very compact size the expected count is the actual one, so the equality check
      // says nothing there and only the upper limit applies. The exact counts for short terminals
      // are tested separately.
      const std::size_t expected = fits >= c.normal          ? c.normal
                                   : fits >= c.compact_lines ? c.compact_lines
                                   : fits >= c.very_compact  ? c.very_compact
                                                             : lines.size();
      EXPECT_LE(lines.size(), fits);
      EXPECT_EQ(lines.size(), expected);
      for (const std::string_view text : c.kept) EXPECT_TRUE(has_line_with(lines, text)) << text;
      if (fits >= c.normal) {
        // Only session screens end in a debug line; removing the last line without a session would
        // drop the closing message from the comparison.
        if (c.session) lines.pop_back();
        EXPECT_EQ(lines, tall);
      }
    }
  }
}

// The heights sit on both sides of each switch: 46 and 45 around the normal layout, 39 and 38
// around the compact one. 27 is the lowest at which the very compact one is whole, so the debug
// line is still last.
TEST(Screen, DebugLineNamesTheLayoutUsed) {
  const struct {
    int height;
    bool compact;
    std::string_view mode;
  } cases[] = {{46, false, "[NORMAL]"},       {45, false, "[COMPACT]"},
               {39, false, "[COMPACT]"},      {38, false, "[VERY_COMPACT]"},
               {27, false, "[VERY_COMPACT]"}, {60, true, "[COMPACT]"},
               {38, true, "[VERY_COMPACT]"}};
  for (const auto& c : cases) {
    Dashboard dashboard(at("08:00"));
    dashboard.load(working_morning());
    dashboard.terminal = {80, c.height};
    dashboard.settings.compact = c.compact;
    EXPECT_NE(dashboard.lines().back().find(c.mode), std::string::npos)
        << c.height << " lines: " << visible(dashboard.lines().back());
  }
}

// Below the very compact layout's 27 lines whole parts give way, the least
// used first; each row names the first part still there and the last one gone.
TEST(Screen, ShortTerminalsLeaveOutTheLeastUsedPartsFirst) {
  const struct {
    int height;
    std::size_t lines;
    std::string_view still_there;
    std::string_view gone;
  } cases[] = {
      {26, 26, "[Ctrl+C]", "| Term:"},         {24, 23, "Q U A R S M I T H", "[Ctrl+C]"},
      {22, 22, "Hochrechnung", "[Ctrl+C]"},    {21, 21, "MONATS-SESSIONS", "Hochrechnung"},
      {20, 18, "PROGNOSE", "MONATS-SESSIONS"}, {16, 16, "PROGNOSE", "Q U A R S M I T H"},
      {15, 13, "Burn:", "PROGNOSE"},           {12, 12, "LIVE STATISTICS", "Burn:"},
      {11, 9, "╔", "LIVE STATISTICS"},         {8, 7, "Status:", "╔"},
  };
  for (const auto& c : cases) {
    Dashboard dashboard(at("08:00"));
    dashboard.load(working_morning());
    dashboard.terminal = {80, c.height};
    const std::vector<std::string> lines = dashboard.lines();
    EXPECT_EQ(lines.size(), c.lines) << c.height;
    EXPECT_TRUE(has_line_with(lines, c.still_there)) << c.height << ": " << c.still_there;
    EXPECT_FALSE(has_line_with(lines, c.gone)) << c.height << ": " << c.gone;
    // The timer is a kept part and has to survive at every height.
    EXPECT_TRUE(has_line_with(lines, "⏱")) << c.height;
    EXPECT_FALSE(lines.front().empty()) << c.height;
  }
}

TEST(Screen, TooNarrowOrTooShortTerminalsGetOneLineSayingSo) {
  // The long request is 59 columns, so 59 still shows it whole and 58 switches to the short one.
  // At 20 columns the short one is cut too. Height notices name the kept lines: 7 with a session
  // (status line, three for the gauge, three for the timer), 5 without.
  const struct {
    TerminalSize terminal;
    bool session;
    std::string_view text;
  } cases[] = {
      {{67, 50}, true, "Bitte Terminal verbreitern: mindestens 68 Spalten, jetzt 67"},
      {{59, 50}, false, "Bitte Terminal verbreitern: mindestens 68 Spalten, jetzt 59"},
      {{58, 50}, false, "Breiter bitte: 68 Spalten, jetzt 58"},
      {{40, 50}, true, "Breiter bitte: 68 Spalten, jetzt 40"},
      {{20, 50}, true, "Breiter bitte: 68 Sp"},
      {{80, 6}, true, "Terminal zu niedrig: mindestens 7 Zeilen, jetzt 6"},
      {{80, 4}, false, "Terminal zu niedrig: mindestens 5 Zeilen, jetzt 4"},
  };
  for (const auto& c : cases) {
    Dashboard dashboard(at("08:00"));
    if (c.session) dashboard.load(working_morning());
    dashboard.terminal = c.terminal;
    // The whole screen is compared, so nothing else may be drawn beside the notice.
    EXPECT_EQ(dashboard.screen(), std::string(YELLOW) + std::string(c.text) + RESET);
  }
  // The smallest screens themselves still fit.
  Dashboard idle(at("08:00"));
  // Five lines are exactly the kept ones, one more than in the case above that ends in a notice.
  idle.terminal = {80, 5};
  EXPECT_EQ(idle.lines().size(), 5u);
  EXPECT_TRUE(has_line_with(idle.lines(), "KEINE AKTIVE SESSION"));
}

TEST(Screen, EveryFramedLineIs68ColumnsWideExceptTheTimer) {
  Dashboard dashboard(at("08:00"));
  dashboard.load(working_morning());
  for (const std::string& line : dashboard.lines()) {
    // Empty lines, the debug line and the key hint have no frame. The two rules around the hint
    // are not excluded and must also span 68 columns.
    if (line.empty() || line.find("Term:") != std::string::npos ||
        line.find("[Ctrl+C]") != std::string::npos) {
      continue;
    }
    const int expected = line.find("⏱") != std::string::npos ? 69 : 68;
    EXPECT_EQ(terminal_columns(line), expected) << visible(line);
  }
}

// The two versions need different padding: 22 spaces after "2.3" and 20 after "10.12". No entries
// are loaded, since the banner doesn't depend on them.
TEST(Screen, SubtitleCarriesTheVersionAndKeepsTheFrame) {
  for (const std::string_view version : {"2.3", "10.12"}) {
    Dashboard dashboard(at("08:00"));
    dashboard.version = version;
    const std::string words = "TOKEN USAGE TRACKER v" + std::string(version);
    int found = 0;
    for (const std::string& line : dashboard.lines()) {
      // The added space requires padding right after the version, so a version that merely begins
      // with the same digits can't match.
      if (line.find(words + " ") == std::string::npos) continue;
      ++found;
      EXPECT_EQ(terminal_columns(line), 68) << visible(line);
    }
    // Exactly one line may carry the words. The very compact layout has no subtitle, so this also
    // needs a terminal tall enough for the compact one.
    EXPECT_EQ(found, 1) << version;
  }
}

TEST(Screen, DebugLineShowsTheTerminalAndTheCounts) {
  Dashboard dashboard(at("08:00"));
  dashboard.load(working_morning());
  dashboard.state.debug_entry_count = 12345;
  dashboard.state.debug_file_count = 17;
  dashboard.terminal = {132, 40};
  // The expected text includes the link sequences and the styles, with each escape shown as a
  // visible sign. The link's RESET ends its own colour, and DIM starts after it, so only the
  // figures are dim.
  EXPECT_EQ(visible(dashboard.lines().back()),
            "⎋]8;;https://quarsmith.io⎋\\⎋[1;92mquarsmith.io⎋[0m⎋]8;;⎋\\ "
            "⎋[2m| Term: 40x132 [COMPACT] | Entries: 12345 | Files: 17⎋[0m");
}

// The working morning with the provider's reading that a status line kept a
// few minutes ago: one more line in the TOKEN-LEVEL box, all else unchanged.
TEST(Screen, GoldenWithTheProvidersReading) {
  Dashboard dashboard(at("08:00"));
  dashboard.load(working_morning());
  dashboard.terminal = {80, 50};
  const std::vector<std::string> without = dashboard.lines();
  dashboard.state.official_reading = OfficialReading{
      at("08:00") - std::chrono::minutes(7),
      {OfficialWindow{42.0, at("10:00")}, OfficialWindow{18.4, at("10:00") + std::chrono::days(3)}},
      6'000.0,
      std::nullopt};
  dashboard.state.implied_limit = 14'285.7;
  expect_golden("screen_official_reading", dashboard.screen());

  std::vector<std::string> with = dashboard.lines();
  ASSERT_EQ(with.size(), without.size() + 1);
  const auto added = std::find_if(with.begin(), with.end(), [](const std::string& line) {
    return line.find("Offiziell") != std::string::npos;
  });
  ASSERT_NE(added, with.end());
  EXPECT_EQ(terminal_columns(*added), BOX_WIDTH);
  with.erase(added);
  EXPECT_EQ(with, without);
}

// With the provider's share carried forward, the gauge shows it, marked, with
// the window's reset, in the bands of its share; our estimate moves to the
// line under it. Nothing below the box changes.
TEST(Screen, GoldenOfficialGaugeAt50And90And105Percent) {
  for (const auto& [share, name] : {std::pair{50.0, "screen_official_gauge_50"},
                                    {90.0, "screen_official_gauge_90"},
                                    {105.0, "screen_official_gauge_105"}}) {
    Dashboard dashboard(at("08:00"));
    dashboard.load(working_morning());
    dashboard.terminal = {80, 50};
    const std::vector<std::string> without = dashboard.lines();
    const OfficialReading reading{at("08:00") - std::chrono::minutes(7),
                                  {OfficialWindow{42.0, at("09:37")},
                                   OfficialWindow{18.4, at("10:00") + std::chrono::days(3)}},
                                  6'000.0,
                                  250'000.0};
    dashboard.state.official_reading = reading;
    dashboard.state.implied_limit = 14'285.7;
    OfficialNow now;
    now.five_hour = {*reading.figures.five_hour,
                     reading.read_at,
                     share,
                     true,
                     14'285.7,
                     6'000.0,
                     6'000.0 + (share - 42.0) / 100 * 14'285.7};
    now.seven_day = {
        *reading.figures.seven_day, reading.read_at, 19.0, true, 1.36e6, 250'000.0, 258'160.0};
    now.age = std::chrono::minutes(7);
    dashboard.state.official_now = now;
    expect_golden(name, dashboard.screen());

    const std::vector<std::string> with = dashboard.lines();
    ASSERT_EQ(with.size(), without.size() + 2) << name;
    const auto box_end = [](const std::vector<std::string>& lines) {
      return std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("└") != std::string::npos;
      });
    };
    EXPECT_TRUE(std::equal(box_end(with), with.end(), box_end(without), without.end())) << name;
    const auto box_start = std::find_if(with.begin(), with.end(), [](const std::string& line) {
      return line.find("TOKEN-LEVEL") != std::string::npos;
    });
    for (auto line = box_start; line != box_end(with) + 1; ++line) {
      EXPECT_EQ(terminal_columns(*line), BOX_WIDTH) << visible(*line);
    }
  }
}

}  // namespace
}  // namespace quarsmith
