#include "ui/alert_view.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "ui/ansi.h"
#include "ui/box_helper.h"

namespace quarsmith {
namespace {

using testing::utc;

TEST(AlertView, EachKindInOneShortLine) {
  const LocalZone& berlin = testing::berlin_zone();
  const UtcTime reset = utc("2025-06-15T13:00:00");
  const struct {
    Alert alert;
    std::string text;
  } cases[] = {
      {{AlertKind::FIVE_HOUR, 80, 81.6, reset, AlertSource::OFFICIAL, std::nullopt},
       "5h-Fenster 82% ≥ 80% (Offiziell) · Reset 15:00"},
      {{AlertKind::FIVE_HOUR, 72.5, 99.97, reset, AlertSource::ESTIMATE, std::nullopt},
       "5h-Fenster 99% ≥ 72.5% (Schätzung) · Reset 15:00"},
      {{AlertKind::RUN_OUT, 0, 60, reset, AlertSource::ESTIMATE, utc("2025-06-15T12:10:00")},
       "Token-Ende erwartet 14:10 vor Reset 15:00"},
      {{AlertKind::SEVEN_DAY, 50, 51, utc("2025-06-18T01:00:00"), AlertSource::OFFICIAL,
        std::nullopt},
       "7-Tage 51% ≥ 50% (Offiziell) · Reset Mi 03:00"},
      {{AlertKind::DAILY_BUDGET, 100, 104, reset, AlertSource::ESTIMATE, std::nullopt},
       "Tagesbudget erreicht: 104% des Budgets"},
      {{AlertKind::WEEKLY_BUDGET, 100, 100, reset, AlertSource::ESTIMATE, std::nullopt},
       "Wochenbudget erreicht: 100% des Budgets"},
      {test_alert(reset), "Test-Alarm: so erscheint ein Alarm"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alert_text(c.alert, berlin), c.text);
    // Every one fits the banner, framed as wide as the box.
    EXPECT_EQ(get_display_width(without_escapes(alert_banner_line(c.text))), BOX_WIDTH) << c.text;
  }
}

TEST(AlertView, EnglishFromItsTable) {
  const LocalZone& berlin = testing::berlin_zone();
  const Alert official{AlertKind::FIVE_HOUR,  80,          81.6, utc("2025-06-15T13:00:00"),
                       AlertSource::OFFICIAL, std::nullopt};
  EXPECT_EQ(alert_text(official, berlin, Language::ENGLISH),
            "5h window 82% ≥ 80% (Official) · reset 15:00");
  const Alert week{AlertKind::SEVEN_DAY,  90,          90, utc("2025-06-18T01:00:00"),
                   AlertSource::OFFICIAL, std::nullopt};
  EXPECT_EQ(alert_text(week, berlin, Language::ENGLISH),
            "7 days 90% ≥ 90% (Official) · reset We 03:00");
  EXPECT_EQ(alert_text(test_alert(utc("2025-06-15T13:00:00")), berlin, Language::ENGLISH),
            "Test alert: this is how an alert looks");
}

TEST(AlertView, TerminalSequencesWithAndWithoutTmux) {
  EXPECT_EQ(terminal_alert("Q;M", "a;b\x1b]c\a", false),
            "\a\x1b]777;notify;QM;a;b]c\x1b\\\x1b]9;QM: a;b]c\x1b\\");
  EXPECT_EQ(terminal_alert("T", "b", true),
            "\a\x1bPtmux;\x1b\x1b]777;notify;T;b\x1b\x1b\\\x1b\\"
            "\x1bPtmux;\x1b\x1b]9;T: b\x1b\x1b\\\x1b\\");
}

}  // namespace
}  // namespace quarsmith
