#include "cli/status_command.h"

#include <ostream>

#include "cli/run_mode.h"
#include "core/store/official_readings.h"
#include "core/store/run_notices.h"
#include "core/usage/official_input.h"
#include "ui/usage_status.h"
#include "utils/paths.h"

namespace quarsmith {

std::string status_text(const Config& config, const Environment& env, const Clock& clock,
                        const LocalZone& local_zone, bool json, bool color, SummarySource* source,
                        std::vector<std::filesystem::path>* unreadable, const StatusInput* input,
                        std::vector<std::string>* notices) {
  // Without figures handed in, the kept readings carry the provider's share
  // forward (a shell prompt or a tmux bar hands in none).
  std::vector<OfficialReading> kept;
  if (input == nullptr) {
    if (const std::optional<std::filesystem::path> dir = readings_dir(env))
      kept = load_recent_readings(*dir, clock.now());
  }
  StatusFigures figures = read_status_figures(config, env, clock, source, unreadable,
                                              input ? input->official : OfficialFigures{}, kept);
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
  if (json) return format_status_json(figures, local_zone);
  return format_status_line(figures, local_zone, color, status_columns(env.get("COLUMNS")),
                            language_setting(config.language(), env).value_or(Language::GERMAN));
}

int run_status(const StatusRequest& request, Console& console, std::ostream& warnings,
               const Environment& env) {
  try {
    Config config = load_run_mode_config(request.config, env, warnings);
    // The JSON object has no words to translate.
    if (!request.json) {
      config.set("language",
                 std::string(to_string(chosen_language(request.language, config, env))));
    }
    warn_about_passed_over_data_path(env, warnings);
    const SystemClock clock;
    // The same local zone the dashboard shows its times in.
    const ProcessLocalZone local_zone;
    std::vector<std::filesystem::path> unreadable;
    std::optional<StatusInput> input;
    if (request.input) {
      input = StatusInput{parse_official_figures(*request.input, clock.now()), readings_dir(env)};
    }
    std::vector<std::string> notices;
    const std::string text =
        status_text(config, env, clock, local_zone, request.json, console.color(), nullptr,
                    &unreadable, input ? &*input : nullptr, &notices);
    // Beside the line, never in it: a status bar shows only the line.
    for (const std::string& notice : run_notices(env, unreadable)) warnings << notice << '\n';
    for (const std::string& notice : notices) warnings << notice << '\n';
    warnings << std::flush;
    console.stream() << text << '\n' << std::flush;
    return 0;
  } catch (const std::exception& error) {
    return report_run_mode_error(error, request.json, request.debug, console, warnings);
  }
}

}  // namespace quarsmith
