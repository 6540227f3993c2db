#include "ui/alert_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ui/ansi.h"
#include "ui/box_helper.h"
#include "ui/screen_text.h"
#include "utils/numbers.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

std::string percent(double share) {
  return format_share(share, 0) + "%";
}

// 80, or 72.5 where a threshold has a fraction.
std::string threshold_text(double threshold) {
  return threshold == std::floor(threshold) ? format_fixed(threshold, 0)
                                            : format_shortest(threshold);
}

// No byte below a space and no DEL: none may end or split a sequence.
std::string printable(std::string_view text, bool semicolons) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || (!semicolons && c == ';')) continue;
    out += c;
  }
  return out;
}

}  // namespace

std::string alert_text(const Alert& alert, const LocalZone& zone, Language language) {
  const Texts& texts = texts_for(language);
  const std::string_view source =
      alert.source == AlertSource::OFFICIAL ? texts.official : texts.estimate;
  switch (alert.kind) {
    case AlertKind::FIVE_HOUR:
      return fmt::format(fmt::runtime(texts.alert_five_hour), percent(alert.share),
                         threshold_text(alert.threshold), source, local_hh_mm(alert.reset, zone));
    case AlertKind::RUN_OUT:
      return fmt::format(fmt::runtime(texts.alert_run_out),
                         local_hh_mm(alert.run_out.value_or(alert.reset), zone),
                         local_hh_mm(alert.reset, zone));
    case AlertKind::SEVEN_DAY:
      return fmt::format(fmt::runtime(texts.alert_seven_day), percent(alert.share),
                         threshold_text(alert.threshold), source,
                         local_weekday_hh_mm(alert.reset, zone, ClockStyle::H24, language));
    case AlertKind::DAILY_BUDGET:
      return fmt::format(fmt::runtime(texts.alert_daily_budget), percent(alert.share));
    case AlertKind::WEEKLY_BUDGET:
      return fmt::format(fmt::runtime(texts.alert_weekly_budget), percent(alert.share));
    case AlertKind::TEST:
      break;
  }
  return std::string(texts.alert_test);
}

Alert test_alert(UtcTime until) {
  return Alert{AlertKind::TEST, 0.0, 0.0, until, AlertSource::ESTIMATE, std::nullopt};
}

std::string terminal_alert(std::string_view title, std::string_view body, bool inside_tmux) {
  const std::string clean_title = printable(title, false);
  const std::string clean_body = printable(body, true);
  const std::string osc777 =
      std::string(OSC777_NOTIFY_PREFIX) + clean_title + ";" + clean_body + STRING_TERMINATOR;
  // OSC 9 has no title, and a body that began with a digit and a semicolon
  // would read as one of ConEmu's own OSC 9 commands: the title leads it.
  const std::string osc9 =
      std::string(OSC9_PREFIX) + clean_title + ": " + clean_body + STRING_TERMINATOR;
  std::string out(BELL);
  out += inside_tmux ? tmux_passthrough(osc777) : osc777;
  out += inside_tmux ? tmux_passthrough(osc9) : osc9;
  return out;
}

std::string alert_banner_line(std::string_view text) {
  constexpr int kInner = BOX_WIDTH - 4;
  std::string shown = "🔔 " + std::string(text);
  const int padding = kInner - get_display_width(shown);
  return fmt::format("{}║ {}{}{}{} ║{}", GREEN, YELLOW, shown, GREEN,
                     repeat(" ", std::max(padding, 0)), RESET);
}

}  // namespace quarsmith
