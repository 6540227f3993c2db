#include "core/store/alert_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using testing::utc;

AlertFigures five_hour_at(double share) {
  AlertFigures figures;
  figures.five_hour =
      AlertReading{"2025-06-15T15:00Z", share, utc("2025-06-15T15:00:00"), AlertSource::OFFICIAL};
  return figures;
}

TEST(AlertStateFile, EncodesAndDecodesWholeFilesOnly) {
  AlertState state;
  state.tracks["five_hour"] = AlertTrack{"2025-06-15T15:00Z", {50, 72.5}};
  state.tracks["daily_budget"] = AlertTrack{"2025-06-15", {}};
  const std::string text = encode_alert_state(state);
  EXPECT_EQ(
      text,
      "quarsmith-alerts 1\ndaily_budget\t2025-06-15\t\nfive_hour\t2025-06-15T15:00Z\t50,72.5\n");
  EXPECT_EQ(decode_alert_state(text), state);
  EXPECT_EQ(decode_alert_state("quarsmith-alerts 1\n"), AlertState{});
  for (const std::string& bad :
       {std::string(), std::string("quarsmith-alerts 2\n"), text.substr(0, text.size() - 1),
        std::string("quarsmith-alerts 1\nfive_hour\tx\t50,y\n"),
        std::string("quarsmith-alerts 1\nfive_hour\tx\n"),
        std::string("quarsmith-alerts 1\na\tx\t\na\ty\t\n")}) {
    EXPECT_EQ(decode_alert_state(bad), std::nullopt) << bad;
  }
}

TEST(SharedAlerts, ACrossingIsRaisedOnceAcrossRuns) {
  testing::TempDir dir;
  const fs::path state = dir / "state";
  EXPECT_TRUE(raise_shared_alerts(state, five_hour_at(40), {}).empty());
  EXPECT_EQ(raise_shared_alerts(state, five_hour_at(55), {}).size(), 1u);
  EXPECT_TRUE(raise_shared_alerts(state, five_hour_at(56), {}).empty());
  EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(SharedAlerts, ADamagedFileIsSetAsideAndRaisesNothing) {
  testing::TempDir dir;
  testing::write_file(dir / "alerts", "something else\n");
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_TRUE(raise_shared_alerts(dir.path(), five_hour_at(60), {}).empty());
  EXPECT_EQ(testing::read_file(dir / "alerts.damaged.1"), "something else\n");
  EXPECT_EQ(raise_shared_alerts(dir.path(), five_hour_at(81), {}).size(), 1u);
}

TEST(SharedAlerts, RunsAtOnceRaiseOneAlert) {
  testing::TempDir dir;
  const fs::path state = dir / "state";
  ASSERT_TRUE(raise_shared_alerts(state, five_hour_at(10), {}).empty());
  std::atomic<int> raised{0};
  std::vector<std::thread> runs;
  runs.reserve(16);
  for (int i = 0; i < 16; ++i) {
    runs.emplace_back(
        [&] { raised += int(raise_shared_alerts(state, five_hour_at(60), {}).size()); });
  }
  for (std::thread& run : runs) run.join();
  EXPECT_EQ(raised.load(), 1);
}

}  // namespace
}  // namespace quarsmith
