#include "ui/texts.h"

#include <gtest/gtest.h>

#include "doubles/map_environment.h"
#include "test_support.h"
#include "ui/usage_status.h"

namespace quarsmith {
namespace {

using std::chrono::minutes;
using testing::utc;

TEST(Language, SettingAndLocale) {
  const struct {
    ConfigValue setting;
    MapEnvironment env;
    std::optional<Language> language;
  } cases[] = {
      {std::string("de"), {{"LANG", "en_US.UTF-8"}}, Language::GERMAN},
      {std::string("en"), {{"LANG", "de_DE.UTF-8"}}, Language::ENGLISH},
      {std::string("auto"), {{"LANG", "de_AT.UTF-8"}}, Language::GERMAN},
      {std::string("auto"), {{"LANG", "en_GB.UTF-8"}}, Language::ENGLISH},
      {std::string("auto"), {{"LANG", "C"}}, Language::ENGLISH},
      // The first that is set and not empty decides, LC_ALL first.
      {std::string("auto"),
       {{"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "de_DE"}},
       Language::ENGLISH},
      {std::string("auto"),
       {{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE"}, {"LANG", "en"}},
       Language::GERMAN},
      {std::string("auto"), {}, Language::GERMAN},
      {std::string("fr"), {}, std::nullopt},
      {std::string("EN"), {}, std::nullopt},
      {std::int64_t{1}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language_setting(c.setting, c.env), c.language) << to_toml_text(c.setting);
  }
}

// A status line for a prompt reads the same in English, figure for figure.
TEST(Language, EnglishStatusLines) {
  StatusFigures idle;
  idle.plan = "max20";
  idle.limit = 800'000;
  const LocalZone& zone = testing::berlin_zone();
  EXPECT_EQ(format_status_line(idle, zone, false, 80, Language::ENGLISH),
            "🐺 Max20 · No active session");

  StatusFigures active = idle;
  active.active = true;
  active.tokens = 92'620;
  active.percent = 11.6;
  active.burn_rate = 600;
  active.reset = utc("2025-06-15T15:00:00");
  active.time_left = minutes(72);
  EXPECT_EQ(format_status_line(active, zone, false, 80, Language::ENGLISH),
            format_status_line(active, zone, false, 80, Language::GERMAN));

  OfficialReading reading;
  reading.read_at = utc("2025-06-15T13:00:00");
  reading.figures.five_hour = OfficialWindow{42.0, utc("2025-06-15T14:00:00")};
  reading.figures.seven_day = OfficialWindow{18.0, utc("2025-06-18T14:00:00")};
  active.official = reading;
  EXPECT_EQ(format_status_line(active, zone, false, 200, Language::ENGLISH),
            "🐺 Official 5h 42% Reset 16:00 · 7d 18% · We 16:00 │ Max20 11.6% 92,620/800,000 · "
            "⚠️ 600/min · Reset 17:00 (1h 12m)");
  idle.official = reading;
  EXPECT_EQ(format_status_line(idle, zone, false, 200, Language::ENGLISH),
            "🐺 Official 5h 42% Reset 16:00 · 7d 18% · We 16:00 │ Max20 · No active session");
}

}  // namespace
}  // namespace quarsmith
