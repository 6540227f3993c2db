#include "cli/run_mode.h"

#include <fmt/format.h>

#include <iostream>
#include <string_view>

#include "cli/export_writer.h"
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

Language chosen_language(const std::optional<std::string>& option, const Config& config,
                         const Environment& env, std::ostream& warnings) {
  if (option) return language_named(*option).value_or(Language::GERMAN);
  if (const std::optional<Language> language = language_setting(config.language(), env)) {
    return *language;
  }
  warnings << "⚠️  Setting language = " << show_control_characters(to_toml_text(config.language()))
           << " is none of \"de\", \"en\" and \"auto\"; using \"de\"\n"
           << std::flush;
  return Language::GERMAN;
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
