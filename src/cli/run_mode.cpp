#include "cli/run_mode.h"

#include <fmt/format.h>

#include <iostream>
#include <string_view>

#include "cli/export_writer.h"
#include "core/sessions/plan.h"
#include "utils/paths.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

// Without a line feed, find gives npos and substr keeps the whole text. The result points into
// `text`, so it must not outlive it.
std::string_view first_line(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

}  // namespace

Config load_run_mode_config(const std::optional<std::filesystem::path>& config,
                            const Environment& env, std::ostream& warnings) {
  Config settings(
      config,
      [&] {
        return default_settings_dir(
            [&env] { return get_quarsmith_config_dir(env, current_os_family()); }, warnings);
      },
      warnings);
  warn_about_unknown_plan(settings, warnings);
  return settings;
}

void warn_about_unknown_plan(const Config& config, std::ostream& warnings) {
  const ConfigValue& plan = config.claude_plan();
  if (is_empty(plan)) return;
  const std::optional<std::string> name = as_text(plan);
  if (name && plan_limit(*name)) return;
  std::string plans;
  const std::vector<std::string> keys = plan_keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    plans += (i == 0 ? "" : i + 1 == keys.size() ? " and " : ", ") + ("\"" + keys[i] + "\"");
  }
  warnings << "⚠️  Setting claude_plan = " << show_control_characters(to_toml_text(plan))
           << " is none of " << plans << "; the plan comes from CLAUDE_PLAN or the usage\n"
           << std::flush;
}

Language chosen_language(const std::optional<std::string>& option, const Config& config,
                         const Environment& env) {
  if (option) return language_named(*option).value_or(Language::GERMAN);
  return language_setting(config.language(), env).value_or(Language::GERMAN);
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
      // A second console over `warnings` keeps the trace out of the JSON stream.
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
