#include "ui/dashboard_alerts.h"

#include <gtest/gtest.h>

#include <sstream>

#include "doubles/map_environment.h"
#include "doubles/memory_debug_log.h"
#include "ui/alert_view.h"
#include "ui/ansi.h"
#include "ui/screen_test_support.h"

namespace quarsmith {
namespace {

using testing::utc;

TEST(DashboardAlerts, OnlyOnATerminalThatIsNotDumbWithAlertsOn) {
  MapEnvironment env;
  AlertSettings on;
  AlertSettings off;
  off.enabled = false;
  EXPECT_TRUE(dashboard_alerts_wanted(on, env, true));
  EXPECT_FALSE(dashboard_alerts_wanted(on, env, false));
  EXPECT_FALSE(dashboard_alerts_wanted(off, env, true));
  env.set("TERM", "dumb");
  EXPECT_FALSE(dashboard_alerts_wanted(on, env, true));
}

// A crossing rings once and stands in the banner until the window ends.
TEST(DashboardAlerts, ACrossingRingsAndStandsInTheBannerUntilTheReset) {
  testing::Dashboard dashboard(utc("2025-06-15T10:00:00"));
  dashboard.load({});
  DashboardAlerts alerts(AlertSettings{}, std::nullopt, false);
  MemoryDebugLog log;
  std::ostringstream out;
  const UtcTime reset = utc("2025-06-15T13:00:00");
  AlertInputs inputs;
  inputs.now = dashboard.clock.now();
  inputs.window_reset = reset;
  inputs.limit = 44'000;
  const auto look = [&](double tokens) {
    inputs.tokens = tokens;
    alerts.look(inputs, dashboard.state, out, testing::berlin_zone(), log, true);
  };
  look(20'000);
  look(21'000);
  EXPECT_EQ(out.str(), "");
  look(22'000);
  look(23'000);
  EXPECT_EQ(out.str(),
            terminal_alert(ALERT_TITLE, "5h-Fenster 50% ≥ 50% (Schätzung) · Reset 15:00", false));
  ASSERT_TRUE(dashboard.state.shown_alert.has_value());
  EXPECT_EQ(dashboard.state.shown_alert->until, reset);
  // No session: the banner alone, its alert line under the status line.
  const std::vector<std::string> lines = dashboard.lines();
  const auto banner = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("🐺 Status:") != std::string::npos;
  });
  ASSERT_NE(banner + 1, lines.end());
  EXPECT_EQ(*(banner + 1), alert_banner_line("5h-Fenster 50% ≥ 50% (Schätzung) · Reset 15:00"));
  dashboard.clock.set(reset);
  const std::string after = dashboard.screen();
  EXPECT_EQ(after.find("🔔"), std::string::npos);
}

TEST(DashboardAlerts, BudgetTokensCountHeldEntriesAndEarlierSessionsByStart) {
  DisplayState state;
  state.session_totals = {{utc("2025-06-14T08:00:00"), 1000},
                          {utc("2025-06-15T03:00:00"), 500},
                          {utc("2025-06-15T08:00:00"), 0}};
  Session held(Instant::from_utc(utc("2025-06-15T08:00:00")),
               Instant::from_utc(utc("2025-06-15T13:00:00")));
  for (const char* when : {"2025-06-15T08:30:00", "2025-06-15T09:30:00"}) {
    held.entries.push_back(UsageEntry{Instant::from_utc(utc(when)), ModelType::SONNET_4,
                                      TokenCount{100, 0, 0, 0}, std::nullopt, std::nullopt,
                                      std::nullopt});
  }
  state.current_sessions = {held};
  EXPECT_DOUBLE_EQ(dashboard_tokens_since(state, utc("2025-06-15T00:00:00")), 700);
  EXPECT_DOUBLE_EQ(dashboard_tokens_since(state, utc("2025-06-15T09:00:00")), 100);
  EXPECT_DOUBLE_EQ(dashboard_tokens_since(state, utc("2025-06-14T00:00:00")), 1700);
}

}  // namespace
}  // namespace quarsmith
