#include "cli/main_command.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <iostream>
#include <limits>

#include "cli/demo_command.h"
#include "cli/export_command.h"
#include "cli/help_text.h"
#include "cli/import_command.h"
#include "cli/report_command.h"
#include "cli/run_mode.h"
#include "cli/status_command.h"
#include "core/sessions/plan.h"
#include "core/settings/alert_settings.h"
#include "core/settings/config.h"
#include "core/store/official_readings.h"
#include "ui/display.h"
#include "ui/styles.h"
#include "ui/texts.h"
#include "utils/cache_files.h"
#include "utils/debug_file_log.h"
#include "utils/input_object.h"
#include "utils/interrupt.h"
#include "utils/numbers.h"
#include "utils/paths.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

// A check that refuses what is not a whole number from `lowest` on, saying
// what it must be instead of the range of the type.
CLI::Validator whole_number(std::string_view what, std::int64_t lowest) {
  const std::string must = lowest == 0 ? fmt::format("a whole number of {}, 0 or more", what)
                                       : fmt::format("a whole number of {}", what);
  return CLI::Validator(
      [must, lowest](std::string& text) -> std::string {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc::result_out_of_range && end == text.data() + text.size()) {
          return fmt::format("{} is too large a number", show_control_characters(text));
        }
        if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
            value < lowest) {
          return fmt::format("must be {}, not {}", must, show_control_characters(text));
        }
        return {};
      },
      "", "");
}

// A check that refuses anything but one of `choices`; `any_case` takes them in
// any letter case and passes them on in lower case.
CLI::Validator one_of(const std::vector<std::string>& choices, bool any_case = false) {
  return CLI::Validator(
      [choices, any_case](std::string& text) -> std::string {
        const std::string key = any_case ? ascii_lower(text) : text;
        if (std::find(choices.begin(), choices.end(), key) != choices.end()) {
          text = key;
          return {};
        }
        std::string list;
        for (std::size_t i = 0; i < choices.size(); ++i) {
          list += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
        }
        return fmt::format("must be {}, not {}", list, show_control_characters(text));
      },
      "", "");
}

// The report's options, after the others; a report only reads, like a status.
CLI::Option* declare_report_options(CLI::App& app, Options& options,
                                    const std::vector<CLI::Option*>& other_modes) {
  CLI::Option* report = app.add_option("--report", options.report)
                            ->check(one_of({"daily", "weekly", "monthly", "windows"}));
  for (CLI::Option* other : other_modes) report->excludes(other);
  app.add_option("--since", options.since)->needs(report);
  app.add_option("--until", options.until)->needs(report);
  app.add_flag("--by-model", options.by_model)->needs(report);
  CLI::Option* by_project = app.add_flag("--by-project", options.by_project)->needs(report);
  app.add_flag("--by-machine", options.by_machine)->needs(report)->excludes(by_project);
  app.add_flag("--json", options.json);
  return report;
}

// Declares the options; what they do is said by help_text.
void declare_options(CLI::App& app, Options& options) {
  app.set_version_flag("-V,--version", fmt::format("quarsmith-monitor, version {}", VERSION));
  // A negative rate cannot be slept: refused before anything runs.
  app.add_option("-r,--refresh", options.refresh)->check(whole_number("seconds", 0));
  CLI::Option* config = app.add_option("-c,--config", options.config);
  app.add_option("--theme", options.theme)->check(one_of({"cyberpunk", "matrix", "minimal"}));
  app.add_option("--lang", options.lang)->check(one_of({"de", "en"}));
  app.add_option("--budget", options.budget)
      ->check(whole_number("tokens", std::numeric_limits<std::int64_t>::min()));
  CLI::Option* export_option = app.add_option("-e,--export", options.export_path);
  app.add_flag("--history", options.history)->needs(export_option);
  app.add_flag("--compact", options.compact);
  app.add_flag("--no-logo", options.no_logo);
  app.add_flag("--debug", options.debug);
  app.add_flag("--alert-test", options.alert_test);
  CLI::Option* set_plan =
      app.add_option("--set-plan", options.set_plan)->transform(one_of(plan_keys(), true));
  // A status line only reads: it neither stores a plan nor writes an export.
  CLI::Option* status =
      app.add_flag("--status", options.status)->excludes(export_option)->excludes(set_plan);
  CLI::Option* status_json = app.add_flag("--status-json", options.status_json)
                                 ->excludes(export_option)
                                 ->excludes(set_plan)
                                 ->excludes(status);
  CLI::Option* report =
      declare_report_options(app, options, {export_option, set_plan, status, status_json});
  // The demo brings its own logs and settings and writes nothing of the user's.
  CLI::Option* demo = app.add_flag("--demo", options.demo);
  for (CLI::Option* other : {config, export_option, set_plan, status, status_json}) {
    demo->excludes(other);
  }
  demo->excludes("--report");
  CLI::Option* import = app.add_option("--import", options.import_path);
  for (CLI::Option* other : {export_option, set_plan, status, status_json, report, demo}) {
    import->excludes(other);
  }
  app.add_option("--machine", options.machine)->needs(import);
}

// The problem of a refused command line in one line, without CLI11's own
// wording where that names no option or a type's range.
std::string usage_problem(const CLI::ParseError& error) {
  std::string message = show_control_characters(error.what());
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    constexpr std::string_view kListed = "expected: ";
    const std::size_t listed = message.find(kListed);
    if (listed == std::string::npos) return message;
    // Listed last to first: put back in the order they were given.
    std::vector<std::string> extras;
    for (std::size_t begin = listed + kListed.size(); begin <= message.size();) {
      const std::size_t end = std::min(message.find(' ', begin), message.size());
      extras.insert(extras.begin(), message.substr(begin, end - begin));
      begin = end + 1;
    }
    return fmt::format("unknown option or argument: {}", fmt::join(extras, " "));
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr &&
      message.find("missing") != std::string::npos) {
    const std::size_t colon = message.find(':');
    if (colon != std::string::npos) return message.substr(0, colon) + " needs a value";
  }
  return message;
}

void print_banner(Console& console) {
  console.print(
      fmt::format("\n{} [bold]Quarsmith Claude Monitor[/bold] v{}", QUAR_LOGO_SMALL, VERSION));
  console.print("[dim]TOKEN USAGE TRACKER[/dim]\n");
}

// Asks for the plan on first start. Gives false when the answer was invalid.
bool ask_for_plan(Config& config, Console& console, const Texts& texts) {
  console.print(fmt::format("\n[yellow]{}[/yellow]", texts.plan_not_configured));
  console.print(fmt::format("\n{}\n", texts.which_plan));
  // The allowances the dashboard measures against, from the one table of them.
  for (std::size_t i = 0; i < PLAN_LIMITS.size(); ++i) {
    const auto& [key, limit] = PLAN_LIMITS[i];
    console.print(fmt::format("  [bright_green]{})[/bright_green] {:<7}{}{}", i + 1,
                              plan_display_name(std::string(key)),
                              fmt::format(fmt::runtime(texts.plan_tokens), format_grouped(limit)),
                              i + 1 == PLAN_LIMITS.size() ? "\n" : ""));
  }
  const std::string answer =
      console.input(fmt::format("[bright_green]{}[/bright_green] ",
                                fmt::format(fmt::runtime(texts.choose_plan), PLAN_LIMITS.size())));
  std::string plan;
  for (std::size_t i = 0; i < PLAN_LIMITS.size(); ++i) {
    if (answer == std::to_string(i + 1)) plan = PLAN_LIMITS[i].first;
  }
  if (plan.empty()) {
    console.print(fmt::format("[red]{}[/red]",
                              fmt::format(fmt::runtime(texts.invalid_plan), plan_key_list("/"))));
    return false;
  }
  config.set("claude_plan", plan);
  // A failed save has printed its warning; the plan still holds for this run.
  if (config.save()) {
    console.print(
        fmt::format("\n{} [bright_green]{}[/bright_green]\n", texts.plan_set, ascii_upper(plan)));
  }
  return true;
}

// The plan CLAUDE_PLAN names, the way plan detection reads it; nothing when
// it names none of the plans.
std::optional<std::string> environment_plan(const Environment& env) {
  const std::optional<std::string> value = env.get("CLAUDE_PLAN");
  if (!value || value->empty()) return std::nullopt;
  std::string key = ascii_lower(*value);
  if (!plan_limit(key)) return std::nullopt;
  return key;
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
  while (!redraw_requested() && !resize_pending() && !interrupt_requested()) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    if constexpr (INTERRUPT_RETURNS) left = std::min<Clock::duration>(left, kInterruptNap);
    if (sleep_unless_signalled(left) && !INTERRUPT_RETURNS) return;
  }
}

void run_dashboard(Config& config, const Environment& env, bool alert_test) {
  const SystemClock clock;
  const ProcessLocalZone local_zone;
  // The dashboard's splash, plan line and goodbye wear its theme; the entry's
  // own messages before it keep theirs.
  Console console = create_console(env, theme_setting(config.theme()));
  FileDebugLog debug_log(env.get("QUARSMITH_DEBUG_LOG").value_or(DEBUG_LOG_PATH));
  const DisplayContext context{env,
                               clock,
                               std::cout,
                               console,
                               debug_log,
                               &local_zone,
                               sleep_seconds,
                               [&env] { return query_terminal_size(env); },
                               resize_requested};
  QuarsmithDisplay display(config, context);
  const AlertSettings alerts = alert_settings(config);
  if (dashboard_alerts_wanted(alerts, env, ::isatty(STDOUT_FILENO) == 1)) {
    const std::optional<std::string> tmux = env.get("TMUX");
    // A state folder that cannot be used leaves this dashboard its own state
    // rather than no alerts at all.
    std::optional<std::filesystem::path> shared = readings_dir(env);
    if (shared && cache_dir_refusal(*shared)) shared.reset();
    display.enable_alerts(std::make_unique<DashboardAlerts>(alerts, shared, tmux && !tmux->empty(),
                                                            dashboard_language(config, env)),
                          alert_test);
  }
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
  warn_about_unknown_plan(config, console.stream());
  const Texts& texts = texts_for(chosen_language(options.lang, config, env));

  if (options.set_plan) {
    config.set("claude_plan", *options.set_plan);
    // The save warning is the last word: confirming would claim a saved plan.
    if (!config.save()) return 1;
    console.print(fmt::format("{} [bright_green]{}[/bright_green]", texts.plan_set_long,
                              ascii_upper(*options.set_plan)));
    console.print(fmt::format("[dim]{} {}[/dim]\n", texts.settings_saved_in,
                              escape_markup(config.config_path.string(), LineBreaks::SHOW)));
    if (!options.export_path) return 0;
  }

  if (is_empty(config.claude_plan()) && !options.export_path) {
    // Told already: the plan holds for this run, and saving it is the
    // user's choice.
    if (const std::optional<std::string> plan = environment_plan(env)) {
      console.print(fmt::format(
          "[dim]{}[/dim]",
          fmt::format(fmt::runtime(texts.plan_from_environment), plan_display_name(*plan), *plan)));
    } else if (!ask_for_plan(config, console, texts)) {
      return 0;
    }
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
                    "or CLAUDE_DATA_PATH; to see the dashboard without logs, run "
                    "quarsmith-monitor --demo",
                    CLAUDE_PRODUCT));
    return 1;
  }

  apply_overrides(options, config);

  if (options.export_path) {
    return handle_export(*options.export_path, config, console, env, SystemClock(),
                         ProcessLocalZone(), options.history)
               ? 0
               : 1;
  }
  run_dashboard(config, env, options.alert_test);
  return 0;
}

}  // namespace

void apply_overrides(const Options& options, Config& config) {
  if (options.refresh) config.set("refresh_rate", *options.refresh);
  if (options.theme) config.set("theme", *options.theme);
  if (options.budget) config.set("daily_budget", *options.budget, "limits");
  if (options.compact) config.set("compact_mode", true, "display");
  if (options.no_logo) config.set("show_logo", false);
  if (options.debug) config.set("debug_mode", true, "advanced");
  if (options.lang) config.set("language", *options.lang);
}

int run_main(int argc, const char* const* argv, Console& console, const Environment& env) {
  CLI::App app;
  app.name("quarsmith-monitor");
  Options options;
  // As in most tools, an option given twice takes its last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  declare_options(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    console.stream() << help_text(WEBSITE) << std::flush;
    return 0;
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version, console.stream(), std::cerr);
  } catch (const CLI::ParseError& error) {
    std::cerr << usage_error_line(usage_problem(error)) << std::flush;
    return USAGE_ERROR_STATUS;
  }

  if (options.json && !options.report && !options.status && !options.status_json) {
    std::cerr << usage_error_line("--json needs --report or --status") << std::flush;
    return USAGE_ERROR_STATUS;
  }
  if (options.status || options.status_json) {
    // The assistant hands its status-line command an object on standard
    // input; a prompt or tmux hands nothing, and neither may wait for it.
    std::optional<std::string> input =
        read_input_object(STDIN_FILENO, std::chrono::steady_clock::now() + INPUT_OBJECT_WAIT);
    StatusRequest request;
    request.config = options.config;
    request.json = options.status_json || options.json;
    request.debug = options.debug;
    request.input = std::move(input);
    request.language = options.lang;
    request.budget = options.budget;
    request.alert_test = options.alert_test;
    request.release_output = true;
    return run_status(request, console, std::cerr, env);
  }
  if (options.import_path) {
    return run_import({*options.import_path, options.machine, options.config, options.debug},
                      console, std::cerr, env);
  }
  if (options.report) {
    const ReportRequest request{*report_period(*options.report),
                                options.since,
                                options.until,
                                options.by_model,
                                options.by_project,
                                options.by_machine,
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
    if (options.demo) {
      return run_demo(env, DEMO_WRITE_SECONDS,
                      [&](const Environment& demo_env, const std::filesystem::path& settings) {
                        Options demo_options = options;
                        demo_options.config = settings;
                        return run_steps(demo_options, messages, demo_env);
                      });
    }
    return run_steps(options, messages, env);
  } catch (const std::exception& error) {
    messages.print(fmt::format("\n[red]Error:[/red] {}", escape_markup(error.what())));
    if (options.debug) messages.print_exception(error);
    return 1;
  }
}

}  // namespace quarsmith
