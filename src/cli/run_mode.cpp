#include "cli/run_mode.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <string_view>

#include "core/read/log_places.h"
#include "core/sessions/plan.h"
#include "ui/document_text.h"
#include "ui/styles.h"
#include "utils/interrupt.h"
#include "utils/paths.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

std::string_view first_line(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

std::vector<RunMode> build_run_modes() {
  using K = RunModeKind;
  return {
      // A status line only reads, and quickly: it is run every few seconds.
      {.kind = K::STATUS,
       .name = "status",
       .for_programs = true,
       .names_passed_over_folder = true,
       .reads_input_object = true},
      {.kind = K::REPORT, .name = "report", .for_programs = true, .names_passed_over_folder = true},
      // Reads another machine's records, not the logs here.
      {.kind = K::IMPORT, .name = "import", .for_programs = true},
      {.kind = K::SET_PLAN, .name = "set-plan", .greets = true},
      {.kind = K::EXPORT,
       .name = "export",
       .survives_closed_output = true,
       .greets = true,
       .needs_log_folders = true},
      {.kind = K::DASHBOARD,
       .name = "dashboard",
       .greets = true,
       .needs_log_folders = true,
       .asks_for_plan = true},
  };
}

void print_banner(Console& console) {
  console.print(fmt::format("\n{} [bold]Quarsmith Claude Monitor[/bold] v{}", QUAR_LOGO_SMALL,
                            QUARSMITH_VERSION));
  console.print("[dim]TOKEN USAGE TRACKER[/dim]\n");
}

}  // namespace

const std::vector<RunMode>& run_modes() {
  static const std::vector<RunMode> modes = build_run_modes();
  return modes;
}

const RunMode& run_mode(RunModeKind kind) {
  const std::vector<RunMode>& modes = run_modes();
  return *std::find_if(modes.begin(), modes.end(),
                       [kind](const RunMode& mode) { return mode.kind == kind; });
}

int start_run(const RunMode& mode, const RunStart& start, Console& console, std::ostream& warnings,
              const Environment& env, const std::function<int(Config&, const Environment&)>& work) {
  if (mode.survives_closed_output) survive_closed_output();
  if (mode.greets) {
    exit_on_interrupt(
        render_markup("\n[yellow]Interrupted by user[/yellow]", console.color()) + "\n",
        start.console_fd);
    if (!start.no_logo) print_banner(console);
  }
  const RunStart::Place load_and_work = [&](const Environment& run_env,
                                            const std::optional<std::filesystem::path>& path) {
    Config config = load_run_mode_config(path, run_env,
                                         mode.for_programs ? warnings : console.stream(), warnings);
    if (mode.names_passed_over_folder) warn_about_passed_over_data_path(run_env, warnings);
    return work(config, run_env);
  };
  try {
    return start.within ? start.within(load_and_work) : load_and_work(env, start.config);
  } catch (const std::exception& error) {
    if (mode.for_programs) {
      return report_run_mode_error(error, start.json, start.debug, console, warnings);
    }
    console.print(fmt::format("\n[red]Error:[/red] {}", escape_markup(error.what())));
    if (start.debug) console.print_exception(error);
    return 1;
  }
}

Config load_run_mode_config(const std::optional<std::filesystem::path>& config,
                            const Environment& env, std::ostream& warnings,
                            std::ostream& folder_warnings) {
  Config settings(
      config,
      [&] {
        return default_settings_dir(
            [&env] { return get_quarsmith_config_dir(env, current_os_family()); }, folder_warnings);
      },
      warnings);
  warn_about_unknown_plan(settings, warnings);
  return settings;
}

void warn_about_unknown_plan(const Config& config, std::ostream& warnings) {
  const PlanSetting& plan = config.values().claude_plan.value();
  if (!plan.given) return;
  if (plan.name && plan_limit(*plan.name)) return;
  std::string plans;
  const std::vector<std::string> keys = plan_keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    plans += (i == 0 ? "" : i + 1 == keys.size() ? " and " : ", ") + ("\"" + keys[i] + "\"");
  }
  warnings << "⚠️  Setting claude_plan = "
           << show_control_characters(to_toml_text(config.claude_plan())) << " is none of " << plans
           << "; the plan comes from CLAUDE_PLAN or the usage\n"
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
