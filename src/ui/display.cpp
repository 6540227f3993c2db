#include "ui/display.h"

#include <fmt/format.h>

#include <limits>
#include <ostream>

#include "ui/ansi.h"
#include "ui/refresh_cycle.h"
#include "ui/screen.h"
#include "ui/styles.h"
#include "utils/interrupt.h"
#include "utils/paths.h"

namespace quarsmith {

namespace {

constexpr std::chrono::hours kLookBack{24 * 30};

AnalyzerSettings analyzer_settings(const Config& config) {
  return AnalyzerSettings{
      !is_empty(config.debug_mode()),
      integer_setting(config.pause_threshold_minutes(), "pause_threshold_minutes")};
}

}  // namespace

int integer_setting(const ConfigValue& value, std::string_view name) {
  const auto number = as_integer(value);
  if (!number || *number < std::numeric_limits<int>::min() ||
      *number > std::numeric_limits<int>::max()) {
    throw std::runtime_error(
        fmt::format("Setting {} must be a whole number, not {}", name, to_toml_text(value)));
  }
  return static_cast<int>(*number);
}

double refresh_seconds(const ConfigValue& value) {
  double seconds = 0;
  if (const auto* whole = std::get_if<std::int64_t>(&value)) {
    seconds = static_cast<double>(*whole);
  } else if (const auto* real = std::get_if<double>(&value)) {
    seconds = *real;
  } else {
    throw std::runtime_error(
        fmt::format("refresh_rate must be a number, not {}", to_toml_text(value)));
  }
  if (!(seconds >= 0)) throw std::runtime_error("sleep length must be non-negative");
  return seconds;
}

std::string goodbye_text(const Console& console) {
  return render_markup(
             "\n[bright_green]🐺 Danke für die Nutzung vom Quarsmith Monitor![/bright_green]",
             console.color()) +
         "\n" +
         render_markup(fmt::format("[dim]Besuche {} für weitere Tools[/dim]\n",
                                   project_link_label(QUARSMITH_WEBSITE)),
                       console.color()) +
         "\n";
}

QuarsmithDisplay::QuarsmithDisplay(Config& config, const DisplayContext& context)
    : config_(config),
      context_(context),
      tracker_(std::make_unique<TokenTracker>(std::nullopt, false, context.env)),
      session_manager_(std::make_unique<SessionManager>(
          integer_setting(config.session_hours(), "session_hours"), context.clock)),
      analyzer_(analyzer_settings(config), context.clock, context.debug_log) {}

bool QuarsmithDisplay::debug_mode() const {
  return !is_empty(config_.debug_mode());
}

void QuarsmithDisplay::start() {
  running = true;
  if (!is_empty(config_.show_logo())) show_splash_screen();
  enter_screen();
  try {
    while (running) {
      update_data();
      context_.out << CURSOR_HOME << std::flush;
      context_.console.clear();
      context_.out << create_layout_simple() << '\n' << std::flush;
      sleep_refresh_rate();
    }
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
}

void QuarsmithDisplay::show_splash_screen() {
  Console& console = context_.console;
  console.clear();
  const int width = context_.terminal_size().columns;
  console.print_centered(QUAR_LOGO, width);
  console.print_centered("\n[dim]Lade Claude Verbrauchsdaten...[/dim]", width);
  context_.sleep(1.5);
}

void QuarsmithDisplay::enter_screen() {
  // From here on any way out, Ctrl+C included, must give the terminal back.
  const std::string screen_on =
      std::string(ALT_SCREEN_ON) + CLEAR_SCREEN + CURSOR_HOME + CURSOR_HIDE;
  restore_terminal_on_signals(std::string(CURSOR_SHOW) + ALT_SCREEN_OFF,
                              goodbye_text(context_.console), screen_on);
  context_.out << screen_on << std::flush;
}

void QuarsmithDisplay::cleanup() {
  context_.out << CURSOR_SHOW << ALT_SCREEN_OFF << std::flush;
  context_.out << goodbye_text(context_.console) << std::flush;
}

void QuarsmithDisplay::sleep_refresh_rate() {
  context_.sleep(refresh_seconds(config_.refresh_rate()));
}

void QuarsmithDisplay::update_data() {
  try {
    const UtcTime now = context_.clock.now();
    const Instant since = Instant::from_utc(now - kLookBack);
    tracker_ = std::make_unique<TokenTracker>(std::nullopt, false, context_.env);
    session_manager_ = std::make_unique<SessionManager>(
        integer_setting(config_.session_hours(), "session_hours"), context_.clock);
    std::vector<UsageEntry> entries = tracker_->load_all_entries(since);
    state.debug_entry_count = static_cast<std::int64_t>(entries.size());
    state.debug_file_count =
        count_jsonl_names(tracker_->claude_path, current_os_family() == OsFamily::WINDOWS);
    if (debug_mode()) context_.debug_log.write(format_token_debug_block(entries));

    const std::vector<Session>& sessions = session_manager_->organize_sessions(std::move(entries));
    state.current_sessions = sessions;
    analyzer_.analyze_sessions(sessions);
    if (!state.plan_detection_done) detect_plan_once(sessions);

    const Session* active = session_manager_->get_active_session();
    const double count = active ? active->weighted_tokens() : 0.0;
    if (debug_mode()) context_.debug_log.append(format_weighted_debug_block(active, count));
    state.current_tokens = count;
    state.error_message.reset();
  } catch (const std::exception& error) {
    state.error_message = error.what();
    if (debug_mode()) context_.console.print_exception(error);
  }
}

void QuarsmithDisplay::detect_plan_once(const std::vector<Session>& sessions) {
  const PlanChoice choice = detect_plan(config_.claude_plan(), context_.env.get("CLAUDE_PLAN"),
                                        sessions, context_.clock.now());
  if (choice.plan) {
    state.detected_plan = choice.plan;
    state.max_tokens = *plan_limit(*choice.plan);
  }
  state.plan_detection_done = true;
  if (debug_mode()) context_.console.print(format_plan_line(state.detected_plan, state.max_tokens));
}

std::string QuarsmithDisplay::create_layout_simple() {
  const ScreenContext screen{.clock = context_.clock,
                             .terminal = context_.terminal_size(),
                             .local_zone = context_.local_zone,
                             .analyzer = analyzer_,
                             .session_manager = *session_manager_,
                             .debug_log = context_.debug_log,
                             .settings = {.debug_mode = debug_mode()}};
  return quarsmith::create_layout_simple(state, screen);
}

}  // namespace quarsmith
