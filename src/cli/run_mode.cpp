#include "cli/run_mode.h"

#include <fmt/format.h>

#include <iostream>
#include <string_view>

#include "cli/export_writer.h"
#include "core/read/log_places.h"
#include "utils/paths.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

std::string_view first_line(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

}  // namespace

Config load_run_mode_config(const std::optional<std::filesystem::path>& config,
                            const Environment& env, std::ostream& warnings) {
  return Config(
      config,
      [&] {
        return default_settings_dir(
            [&env] { return get_quarsmith_config_dir(env, current_os_family()); }, warnings);
      },
      warnings);
}

void warn_about_passed_over_data_path(const Environment& env, std::ostream& warnings) {
  try {
    if (const auto warning = passed_over_data_path(env, find_claude_home(env))) {
      warnings << *warning << '\n' << std::flush;
    }
  } catch (const QuarsmithPathError&) {
    // No folder at all: the run reports that itself.
  }
}

int report_run_mode_error(const std::exception& error, bool json, bool debug, Console& console,
                          std::ostream& warnings) {
  const std::string_view message = first_line(error.what());
  if (json) {
    console.stream() << "{\"error\":" << json_quote(message) << "}\n" << std::flush;
    warnings << "Error: " << show_control_characters(message) << '\n' << std::flush;
    if (debug) {
      Console errors(warnings, std::cin, false);
      errors.print_exception(error);
    }
    return 1;
  }
  console.print(fmt::format("[red]Error:[/red] {}", escape_markup(message)));
  if (debug) console.print_exception(error);
  return 1;
}

}  // namespace quarsmith
