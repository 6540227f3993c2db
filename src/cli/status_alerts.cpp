#include "cli/status_alerts.h"

#include "core/store/alert_state.h"
#include "core/store/official_readings.h"
#include "ui/alert_dispatch.h"
#include "ui/alert_view.h"

namespace quarsmith {

namespace {

// How long the banner of a dashboard would show it; a status run only
// names the time to the alert command.
constexpr std::chrono::minutes kTestAlertFor{5};

OfficialShareNow as_read(const OfficialWindow& window, UtcTime at) {
  OfficialShareNow share;
  share.read = window;
  share.read_at = at;
  share.percentage = window.used_percentage;
  return share;
}

}  // namespace

bool status_alerts_wanted(const AlertSettings& settings, const Environment& env) {
  return settings.enabled && env.get("TERM") != "dumb";
}

AlertInputs status_alert_inputs(const StatusFigures& figures, UtcTime now,
                                const std::optional<BudgetPeriods>& periods) {
  AlertInputs inputs;
  inputs.now = now;
  if (figures.active) {
    inputs.window_reset = figures.reset;
    inputs.tokens = figures.tokens;
    inputs.limit = static_cast<double>(figures.limit);
    inputs.burn_rate = figures.burn_rate;
  }
  if (figures.official && figures.official->figures.five_hour &&
      figures.official->figures.five_hour->resets_at > now) {
    OfficialNow official{as_read(*figures.official->figures.five_hour, now), std::nullopt, {}};
    if (figures.official->figures.seven_day &&
        figures.official->figures.seven_day->resets_at > now) {
      official.seven_day = as_read(*figures.official->figures.seven_day, now);
    }
    inputs.official = official;
  } else if (figures.official_now) {
    inputs.official = figures.official_now;
  }
  inputs.periods = periods;
  inputs.day_tokens = figures.day_tokens;
  inputs.week_tokens = figures.week_tokens;
  return inputs;
}

StatusAlertsRaised raise_status_alerts(const AlertSettings& settings, const StatusFigures& figures,
                                       const std::optional<BudgetPeriods>& periods,
                                       const Environment& env, const LocalZone& zone, UtcTime now,
                                       bool test, Language language) {
  std::vector<Alert> alerts;
  if (const std::optional<std::filesystem::path> dir = readings_dir(env)) {
    alerts = raise_shared_alerts(
        *dir, alert_figures(status_alert_inputs(figures, now, periods), settings), settings);
  }
  if (test) alerts.push_back(test_alert(now + kTestAlertFor));
  AlertPrograms programs(settings, language);
  StatusAlertsRaised raised;
  bool notified = false;
  for (const Alert& alert : alerts) {
    for (std::string& failure : programs.notify_desktop(alert, zone, env, &notified))
      raised.failures.push_back(std::move(failure));
    for (std::string& failure : programs.run_command(alert, zone))
      raised.failures.push_back(std::move(failure));
  }
  if (test) {
    std::string channels;
    if (notified) channels = "notify-send";
    if (programs.has_command()) channels += channels.empty() ? "alert_command" : ", alert_command";
    raised.test_report =
        channels.empty()
            ? "Test alert: no channel here (notify-send with DISPLAY or WAYLAND_DISPLAY, or "
              "alert_command in [limits])"
            : "Test alert sent by " + channels;
  }
  for (std::string& failure : programs.wait_all()) raised.failures.push_back(std::move(failure));
  return raised;
}

}  // namespace quarsmith
