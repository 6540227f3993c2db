#include "cli/status_command.h"

#include <fmt/format.h>

#include <ostream>

#include "ui/usage_status.h"
#include "utils/paths.h"

namespace quarsmith {

namespace {

std::string_view first_line(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

// The status then reads another folder than the one asked for: say so.
void warn_about_passed_over_data_path(const Environment& env, std::ostream& warnings) {
  try {
    if (const auto warning = passed_over_data_path(env, find_claude_home(env))) {
      warnings << *warning << '\n' << std::flush;
    }
  } catch (const QuarsmithPathError&) {
    // No folder at all: the status reports that itself.
  }
}

}  // namespace

int run_status(const StatusRequest& request, Console& console, std::ostream& warnings,
               const Environment& env) {
  try {
    const Config config(
        request.config, [&env] { return get_quarsmith_config_dir(env, current_os_family()); },
        warnings);
    warn_about_passed_over_data_path(env, warnings);
    const SystemClock clock;
    // The same local zone the dashboard shows its times in.
    const ProcessLocalZone local_zone;
    console.stream() << status_text(config, env, clock, local_zone, request.json, console.color())
                     << '\n'
                     << std::flush;
    return 0;
  } catch (const std::exception& error) {
    console.print(fmt::format("[red]Error:[/red] {}", escape_markup(first_line(error.what()))));
    if (request.debug) console.print_exception(error);
    return 1;
  }
}

}  // namespace quarsmith
