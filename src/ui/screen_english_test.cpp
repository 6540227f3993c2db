// The dashboard in English: golden screens of every layout, and the same
// lines and columns as the German screen of the same state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/panels.h"
#include "ui/screen.h"
#include "ui/screen_test_support.h"
#include "ui/texts.h"

namespace quarsmith {
namespace {

using std::chrono::minutes;
using testing::Dashboard;
using testing::expect_golden;
using testing::terminal_columns;
using testing::usage;
using testing::utc;
using testing::visible;

UtcTime at(std::string_view hh_mm) {
  return utc("2025-06-15T" + std::string(hh_mm) + ":00");
}

// Two sessions this week, then a morning with breaks: every panel, the pause
// line and the projection have something to say.
std::vector<UsageEntry> morning() {
  return {
      usage(utc("2025-06-10T06:00:00"), 3000, 500),
      usage(utc("2025-06-12T11:20:00"), 3000, 500),
      usage(at("05:10"), 1200, 300),
      usage(at("05:12"), 800, 200),
      usage(at("05:40"), 400, 100, ModelType::OPUS_4),
      usage(at("05:45"), 2000, 500),
      usage(at("06:30"), 5000, 0, ModelType::HAIKU_4),
      usage(at("07:50"), 3000, 1000),
  };
}

std::vector<std::string> lines_in(Dashboard& dashboard, Language language) {
  dashboard.settings.language = language;
  return dashboard.lines();
}

// The English screen has the German one's lines, each as wide where the
// German one is a framed 68 columns (or more), never wider than 68 elsewhere.
void expect_same_shape(Dashboard& dashboard) {
  const std::vector<std::string> german = lines_in(dashboard, Language::GERMAN);
  const std::vector<std::string> english = lines_in(dashboard, Language::ENGLISH);
  ASSERT_EQ(english.size(), german.size());
  for (std::size_t i = 0; i < german.size(); ++i) {
    const int width = terminal_columns(german[i]);
    if (width >= BOX_WIDTH) {
      EXPECT_EQ(terminal_columns(english[i]), width) << visible(english[i]);
    } else {
      EXPECT_LE(terminal_columns(english[i]), BOX_WIDTH) << visible(english[i]);
    }
  }
}

TEST(EnglishScreen, GoldenInEachLayout) {
  Dashboard dashboard(at("08:00"));
  dashboard.load(morning());
  dashboard.settings.language = Language::ENGLISH;
  const struct {
    TerminalSize terminal;
    std::string_view name;
  } layouts[] = {
      {{80, 50}, "screen_en_normal"},
      {{100, 40}, "screen_en_compact"},
      {{80, 27}, "screen_en_very_compact"},
  };
  for (const auto& layout : layouts) {
    dashboard.terminal = layout.terminal;
    expect_golden(layout.name, dashboard.screen());
    expect_same_shape(dashboard);
  }
}

TEST(EnglishScreen, GoldenWithoutASessionAndWithTheProvidersReading) {
  Dashboard idle(at("10:30"));
  idle.load(morning());
  idle.state.error_message = "Claude data directory not found";
  idle.settings.language = Language::ENGLISH;
  expect_golden("screen_en_no_session", idle.screen());
  expect_same_shape(idle);

  Dashboard dashboard(at("08:00"));
  dashboard.load(morning());
  dashboard.state.official_reading = OfficialReading{
      at("08:00") - minutes(7),
      {OfficialWindow{42.0, at("10:00")}, OfficialWindow{18.4, at("10:00") + std::chrono::days(3)}},
      6'000.0,
      std::nullopt};
  dashboard.state.implied_limit = 14'285.7;
  dashboard.settings.language = Language::ENGLISH;
  expect_golden("screen_en_official_reading", dashboard.screen());
  expect_same_shape(dashboard);

  // The gauge on the provider's share now, our estimate under it.
  const OfficialReading& reading = *dashboard.state.official_reading;
  OfficialNow now;
  now.five_hour = {
      *reading.figures.five_hour, reading.read_at, 60.0, true, 14'285.7, 6'000.0, 8'571.4};
  now.seven_day = {
      *reading.figures.seven_day, reading.read_at, 19.0, true, 1.36e6, 250'000.0, 258'160.0};
  now.age = minutes(7);
  dashboard.state.official_now = now;
  expect_golden("screen_en_official_gauge", dashboard.screen());
  expect_same_shape(dashboard);
}

TEST(EnglishScreen, TerminalSizeRequests) {
  const struct {
    TerminalSize terminal;
    std::string_view text;
  } cases[] = {
      {{67, 50}, "Please widen the terminal: at least 68 columns, now 67"},
      {{53, 50}, "Wider please: 68 columns, now 53"},
      {{80, 6}, "Terminal too short: at least 7 lines, now 6"},
  };
  for (const auto& c : cases) {
    Dashboard dashboard(at("08:00"));
    dashboard.load(morning());
    dashboard.settings.language = Language::ENGLISH;
    dashboard.terminal = c.terminal;
    EXPECT_EQ(dashboard.screen(), std::string(YELLOW) + std::string(c.text) + RESET);
  }
}

TEST(EnglishScreen, PredictedEndsAndBandsKeepTheirWidths) {
  const Session active = testing::session_with(1, 1000);
  const LocalZone& zone = testing::berlin_zone();
  const UtcTime now = active.start_time.utc + std::chrono::hours(1);
  EXPECT_EQ(predicted_end_text(0, 100, 1000, now, active, zone, Language::ENGLISH), "No usage");
  EXPECT_EQ(predicted_end_text(0.01, 1000, 1000, now, active, zone, Language::ENGLISH),
            ">7.0 days");
  EXPECT_EQ(predicted_end_text(0.01, 1000, 1000, now, active, zone, Language::GERMAN), ">7.0 Tage");
  for (const double share : {10.0, 60.0, 95.0}) {
    EXPECT_EQ(get_display_width(token_band(share, Language::ENGLISH).status),
              get_display_width(token_band(share, Language::GERMAN).status));
  }
}

}  // namespace
}  // namespace quarsmith
