#include "cli/status_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <ostream>

#include "cli/run_mode.h"
#include "cli/status_alerts.h"
#include "core/settings/alert_settings.h"
#include "core/store/official_readings.h"
#include "core/store/run_notices.h"
#include "core/usage/official_input.h"
#include "ui/usage_status.h"
#include "utils/debug_file_log.h"
#include "utils/paths.h"

namespace quarsmith {

namespace {

// The line is out: a status bar waits for the end of our output, never for
// the alert programs after it.
void release_standard_output() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDOUT_FILENO);
  ::close(null);
}

// The alerts of a run whose line is out: nothing they do may change its
// exit status or add to its output, so a failure is a debug-log line.
void raise_after_line(const StatusRequest& request, const Config& config,
                      const AlertSettings& alerts, const StatusFigures& figures,
                      const std::optional<BudgetPeriods>& periods, const Environment& env,
                      const LocalZone& zone, UtcTime now, std::ostream& warnings) {
  std::vector<std::string> failures;
  try {
    const StatusAlertsRaised raised =
        raise_status_alerts(alerts, figures, periods, env, zone, now, request.alert_test,
                            chosen_language(request.language, config, env));
    if (raised.test_report) warnings << *raised.test_report << '\n' << std::flush;
    failures = raised.failures;
  } catch (const std::exception& error) {
    failures.emplace_back(error.what());
  }
  if (failures.empty() || (!request.debug && !config.values().debug_mode.value())) return;
  FileDebugLog log(env.get("QUARSMITH_DEBUG_LOG").value_or(DEBUG_LOG_PATH));
  for (const std::string& failure : failures) log.append("Alert: " + failure + "\n");
}

}  // namespace

std::string status_text(const Config& config, const Environment& env, const Clock& clock,
                        const LocalZone& local_zone, bool json, bool color, SummarySource* source,
                        std::vector<std::filesystem::path>* unreadable, const StatusInput* input,
                        std::vector<std::string>* notices, const BudgetPeriods* periods,
                        StatusFigures* figures_out, EarlyListing* early) {
  // Without figures handed in, the kept readings carry the provider's share
  // forward (a shell prompt or a tmux bar hands in none).
  std::vector<OfficialReading> kept;
  if (input == nullptr) {
    if (const std::optional<std::filesystem::path> dir = readings_dir(env))
      kept = load_recent_readings(*dir, clock.now());
  }
  StatusFigures figures = read_status_figures(config, env, clock, source, unreadable,
                                              input ? input->official : OfficialFigures{}, kept,
                                              periods, notices, early);
  // Official figures come only with an input.
  if (input != nullptr && figures.official) {
    std::vector<OfficialReading> readings{*figures.official};
    if (input->readings_dir) {
      RecordedReadings recorded =
          record_reading(*input->readings_dir, *figures.official, clock.now());
      readings = std::move(recorded.readings);
      if (notices)
        notices->insert(notices->end(), recorded.warnings.begin(), recorded.warnings.end());
    }
    if (const auto& five_hour = figures.official->figures.five_hour) {
      figures.implied_limit = implied_limit(readings, five_hour->resets_at);
    }
  }
  if (figures_out != nullptr) *figures_out = figures;
  if (json) return format_status_json(figures, local_zone);
  return format_status_line(figures, local_zone, color, status_columns(env.get("COLUMNS")),
                            language_setting(config.language(), env).value_or(Language::GERMAN));
}

int run_status(const StatusRequest& request, Console& console, std::ostream& warnings,
               const Environment& env) {
  // The logs are listed while the settings load.
  EarlyListing early(env);
  RunStart start;
  start.config = request.config;
  start.json = request.json;
  start.debug = request.debug;
  return start_run(
      run_mode(RunModeKind::STATUS), start, console, warnings, env,
      [&](Config& config, const Environment&) {
        if (request.budget && *request.budget != 0)
          config.set("daily_budget", *request.budget, "limits");
        // The JSON object has no words to translate.
        if (!request.json) {
          config.set("language",
                     std::string(to_string(chosen_language(request.language, config, env))));
        }
        const SystemClock clock;
        // The same local zone the dashboard shows its times in.
        const ProcessLocalZone local_zone;
        std::vector<std::string> alert_warnings;
        const AlertSettings alerts = alert_settings(config, &alert_warnings);
        for (const std::string& warning : alert_warnings) warnings << warning << '\n';
        const bool alerting = status_alerts_wanted(alerts, env);
        std::optional<BudgetPeriods> periods;
        if (alerting && (alerts.daily_budget || alerts.weekly_budget))
          periods = budget_periods(clock.now(), local_zone);
        std::vector<std::filesystem::path> unreadable;
        std::optional<StatusInput> input;
        if (request.input) {
          input =
              StatusInput{parse_official_figures(*request.input, clock.now()), readings_dir(env)};
        }
        std::vector<std::string> notices;
        StatusFigures figures;
        const std::string text = status_text(
            config, env, clock, local_zone, request.json, console.color(), nullptr, &unreadable,
            input ? &*input : nullptr, &notices, periods ? &*periods : nullptr, &figures, &early);
        // Beside the line, never in it: a status bar shows only the line.
        for (const std::string& notice : run_notices(env, unreadable)) warnings << notice << '\n';
        for (const std::string& notice : notices) warnings << notice << '\n';
        warnings << std::flush;
        console.stream() << text << '\n' << std::flush;
        if (alerting) {
          if (request.release_output) release_standard_output();
          raise_after_line(request, config, alerts, figures, periods, env, local_zone, clock.now(),
                           warnings);
        } else if (request.alert_test) {
          warnings << "Test alert: alerts are off here (alerts = false in [limits], or TERM=dumb)\n"
                   << std::flush;
        }
        return 0;
      });
}

}  // namespace quarsmith
