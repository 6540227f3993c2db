#include "cli/main_command.h"

#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <iostream>
#include <sstream>

#include "cli/export_command.h"
#include "cli/report_command.h"
#include "cli/status_command.h"
#include "core/sessions/plan.h"
#include "core/settings/config.h"
#include "ui/display.h"
#include "ui/styles.h"
#include "utils/debug_file_log.h"
#include "utils/input_object.h"
#include "utils/interrupt.h"
#include "utils/numbers.h"
#include "utils/paths.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

void describe(CLI::App& app) {
  app.description(
      fmt::format("🐺 Quarsmith Claude Monitor - Track your AI token usage in style.\n\n"
                  "Monitors your Claude AI token consumption with real-time updates and burn-rate\n"
                  "analysis, in a distinctive neon terminal style.\n"));
  app.footer(
      fmt::format("Examples:\n\n"
                  "  quarsmith-monitor\n\n"
                  "  quarsmith-monitor --refresh 5 --theme matrix\n\n"
                  "  quarsmith-monitor --budget 150000 --compact\n\n"
                  "More tools and updates: {}",
                  WEBSITE));
}

// The report's options, after the others; a report only reads, like a status.
void declare_report_options(CLI::App& app, Options& options,
                            const std::vector<CLI::Option*>& other_modes) {
  CLI::Option* report =
      app.add_option("--report", options.report,
                     "Print a usage report and exit: daily, weekly (ISO weeks), monthly, or "
                     "windows (the five-hour windows against the plan)")
          ->check(CLI::IsMember({"daily", "weekly", "monthly", "windows"}));
  for (CLI::Option* other : other_modes) report->excludes(other);
  app.add_option("--since", options.since, "First local day of the report (YYYY-MM-DD)")
      ->needs(report);
  app.add_option("--until", options.until, "Last local day of the report (YYYY-MM-DD)")
      ->needs(report);
  app.add_flag("--by-model", options.by_model, "Add a line per model under each period")
      ->needs(report);
  app.add_flag("--by-project", options.by_project,
               "Add a line per project (working folder) under each period")
      ->needs(report);
  app.add_flag("--json", options.json,
               "The report as one JSON document; with --status the same as --status-json");
}

// Declares the options in their documented order.
void declare_options(CLI::App& app, Options& options) {
  app.set_version_flag("--version", fmt::format("quarsmith-monitor, version {}", VERSION));
  // A negative rate cannot be slept: refused before anything runs.
  app.add_option("-r,--refresh", options.refresh, "Refresh rate in seconds (default: 3)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("-c,--config", options.config, "Path to custom config file");
  app.add_option("--theme", options.theme, "UI theme (default: cyberpunk)")
      ->check(CLI::IsMember({"cyberpunk", "matrix", "minimal"}));
  app.add_option("--budget", options.budget, "Daily token budget");
  CLI::Option* export_option =
      app.add_option("-e,--export", options.export_path,
                     "Export session data to file: CSV or JSON by the name's ending (.csv, "
                     ".json), else as the settings' format says; - writes to standard output");
  app.add_flag("--compact", options.compact, "Use compact display mode");
  app.add_flag("--no-logo", options.no_logo, "Skip the startup logo");
  app.add_flag("--debug", options.debug, "Enable debug mode");
  CLI::Option* set_plan = app.add_option("--set-plan", options.set_plan,
                                         "Set your Claude plan (" + plan_key_list(", ") + ")")
                              ->transform(CLI::IsMember(plan_keys(), CLI::ignore_case));
  // A status line only reads: it neither stores a plan nor writes an export.
  CLI::Option* status =
      app.add_flag("--status", options.status, "Print a one-line usage status and exit")
          ->excludes(export_option)
          ->excludes(set_plan);
  CLI::Option* status_json =
      app.add_flag("--status-json", options.status_json, "Print the usage status as JSON and exit")
          ->excludes(export_option)
          ->excludes(set_plan)
          ->excludes(status);
  declare_report_options(app, options, {export_option, set_plan, status, status_json});
}

void print_banner(Console& console) {
  console.print(
      fmt::format("\n{} [bold]Quarsmith Claude Monitor[/bold] v{}", QUAR_LOGO_SMALL, VERSION));
  console.print("[dim]TOKEN USAGE TRACKER[/dim]\n");
}

// Asks for the plan on first start. Gives false when the answer was invalid.
bool ask_for_plan(Config& config, Console& console) {
  console.print("\n[yellow]⚠️  Claude-Tarif nicht konfiguriert![/yellow]");
  console.print("\nWelchen Claude-Tarif nutzt du?\n");
  // The allowances the dashboard measures against, from the one table of them.
  for (std::size_t i = 0; i < PLAN_LIMITS.size(); ++i) {
    const auto& [key, limit] = PLAN_LIMITS[i];
    console.print(fmt::format("  [bright_green]{})[/bright_green] {:<7}({} Tokens){}", i + 1,
                              plan_display_name(std::string(key)), format_grouped(limit),
                              i + 1 == PLAN_LIMITS.size() ? "\n" : ""));
  }
  const std::string answer = console.input("[bright_green]Wähle 1-3:[/bright_green] ");
  std::string plan;
  for (std::size_t i = 0; i < PLAN_LIMITS.size(); ++i) {
    if (answer == std::to_string(i + 1)) plan = PLAN_LIMITS[i].first;
  }
  if (plan.empty()) {
    console.print("[red]❌ Ungültige Auswahl. Nutze --set-plan " + plan_key_list("/") + "[/red]");
    return false;
  }
  config.set("claude_plan", plan);
  // A failed save has printed its warning; the plan still holds for this run.
  if (config.save()) {
    console.print(
        fmt::format("\n✅ Tarif gesetzt: [bright_green]{}[/bright_green]\n", ascii_upper(plan)));
  }
  return true;
}

// Where Ctrl+C only asks the dashboard to end, the sleep is taken in naps
// this long: one that arrives just before a nap starts is seen soon anyway.
constexpr std::chrono::milliseconds kInterruptNap{100};

// Seconds can be fractional; a year at most, so an absurd setting cannot
// overflow the clock arithmetic. Other signals that return resume the sleep,
// but after a stop (Ctrl+Z) the screen is gone and is drawn again at once,
// and a Ctrl+C that only asks the dashboard to end ends the sleep.
void sleep_seconds(double seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::min(seconds, 365 * 86400.0)));
  while (!redraw_requested() && !interrupt_requested()) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    if constexpr (INTERRUPT_RETURNS) left = std::min<Clock::duration>(left, kInterruptNap);
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec pause{static_cast<time_t>(whole.count()),
                         static_cast<long>(std::chrono::nanoseconds(left - whole).count())};
    if (::nanosleep(&pause, nullptr) == 0 && !INTERRUPT_RETURNS) return;
  }
}

void run_dashboard(Config& config, const Environment& env) {
  const SystemClock clock;
  const ProcessLocalZone local_zone;
  // The dashboard's splash, plan line and goodbye wear its theme; the entry's
  // own messages before it keep theirs.
  Console console = create_console(env, theme_setting(config.theme()));
  FileDebugLog debug_log(env.get("QUARSMITH_DEBUG_LOG").value_or("/tmp/quarsmith_debug.log"));
  const DisplayContext context{
      env,       clock,       std::cout,     console,
      debug_log, &local_zone, sleep_seconds, [&env] { return query_terminal_size(env); }};
  QuarsmithDisplay display(config, context);
  display.start();
}

// Steps from loading the settings to the run mode. Gives the exit status.
int run_steps(const Options& options, Console& console, const Environment& env) {
  Config config(
      options.config,
      [&env] {
        // Said on standard error: the run goes on, and its output stays its own.
        return default_settings_dir(
            [&env] { return get_quarsmith_config_dir(env, current_os_family()); }, std::cerr);
      },
      console.stream());

  if (options.set_plan) {
    config.set("claude_plan", *options.set_plan);
    // The save warning is the last word: confirming would claim a saved plan.
    if (!config.save()) return 1;
    console.print(fmt::format("✅ Claude-Tarif gesetzt: [bright_green]{}[/bright_green]",
                              ascii_upper(*options.set_plan)));
    console.print(fmt::format("[dim]Konfiguration gespeichert in: {}[/dim]\n",
                              escape_markup(config.config_path.string(), LineBreaks::SHOW)));
    if (!options.export_path) return 0;
  }

  if (is_empty(config.claude_plan()) && !options.export_path) {
    if (!ask_for_plan(config, console)) return 0;
  }

  try {
    const std::vector<std::filesystem::path> folders = find_claude_home(env);
    if (const auto warning = passed_over_data_path(env, folders)) {
      std::cerr << *warning << '\n' << std::flush;
    }
    // Found but unreadable is no folder without logs: the general handler
    // reports it, naming it.
    check_claude_home_readable(folders);
    if (options.debug) {
      for (const std::filesystem::path& folder : folders) {
        console.print(fmt::format("[dim]Found Claude data at: {}[/dim]",
                                  escape_markup(folder.string(), LineBreaks::SHOW)));
      }
    }
  } catch (const QuarsmithPathError& error) {
    console.print(fmt::format("[red]Error:[/red] {}", escape_markup(error.what())));
    console.print(
        fmt::format("\n[yellow]Tip:[/yellow] Make sure {} is installed or set CLAUDE_CONFIG_DIR "
                    "or CLAUDE_DATA_PATH",
                    CLAUDE_PRODUCT));
    return 1;
  }

  apply_overrides(options, config);

  if (options.export_path) {
    return handle_export(*options.export_path, config, console, env, SystemClock(),
                         ProcessLocalZone())
               ? 0
               : 1;
  }
  run_dashboard(config, env);
  return 0;
}

// Ends a run the option parser refused (or asked for help or the version)
// the parser's own way, but with control bytes in its error shown as \xNN:
// it quotes what it was given, which may hold escape sequences.
int exit_from_parser(const CLI::App& app, const CLI::Error& error, Console& console) {
  std::ostringstream message;
  const int code = app.exit(error, console.stream(), message);
  std::cerr << show_control_characters(message.str()) << std::flush;
  return code;
}

}  // namespace

void apply_overrides(const Options& options, Config& config) {
  if (options.refresh != 3) config.set("refresh_rate", options.refresh);
  if (options.theme != "cyberpunk") config.set("theme", options.theme);
  if (options.budget && *options.budget != 0) config.set("daily_budget", *options.budget, "limits");
  if (options.compact) config.set("compact_mode", true, "display");
  if (options.no_logo) config.set("show_logo", false);
  if (options.debug) config.set("debug_mode", true, "advanced");
}

int run_main(int argc, const char* const* argv, Console& console, const Environment& env) {
  CLI::App app;
  app.name("quarsmith-monitor");
  Options options;
  describe(app);
  declare_options(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return exit_from_parser(app, error, console);
  }

  if (options.json && !options.report && !options.status && !options.status_json) {
    return exit_from_parser(app, CLI::ValidationError("--json", "needs --report or --status"),
                            console);
  }
  if (options.status || options.status_json) {
    // The assistant hands its status-line command an object on standard
    // input; a prompt or tmux hands nothing, and neither may wait for it.
    std::optional<std::string> input =
        read_input_object(STDIN_FILENO, std::chrono::steady_clock::now() + INPUT_OBJECT_WAIT);
    return run_status(
        {options.config, options.status_json || options.json, options.debug, std::move(input)},
        console, std::cerr, env);
  }
  if (options.report) {
    const ReportRequest request{*report_period(*options.report),
                                options.since,
                                options.until,
                                options.by_model,
                                options.by_project,
                                options.json,
                                options.config,
                                options.debug};
    return run_report(request, console, std::cerr, env);
  }
  // The export's file matters more than its messages: a reader that went
  // away early (`| head -1`) must not end the run before the file is written.
  if (options.export_path) survive_closed_output();
  // A document on standard output leaves every message to standard error.
  const bool document_out =
      options.export_path && options.export_path->native() == STANDARD_OUTPUT_TARGET;
  Console error_console = create_plain_console(env, ConsoleStream::STDERR);
  Console& messages = document_out ? error_console : console;
  exit_on_interrupt(
      render_markup("\n[yellow]Interrupted by user[/yellow]", messages.color()) + "\n",
      document_out ? STDERR_FILENO : STDOUT_FILENO);
  if (!options.no_logo) print_banner(messages);
  try {
    return run_steps(options, messages, env);
  } catch (const std::exception& error) {
    messages.print(fmt::format("\n[red]Error:[/red] {}", escape_markup(error.what())));
    if (options.debug) messages.print_exception(error);
    return 1;
  }
}

}  // namespace quarsmith
