#include "ui/display.h"

#include <fmt/format.h>

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "ui/alert_view.h"
#include "ui/ansi.h"
#include "ui/panels.h"
#include "ui/screen.h"
#include "ui/styles.h"
#include "utils/interrupt.h"
#include "utils/numbers.h"

namespace quarsmith {

namespace {

// How long the banner shows the test alert.
constexpr std::chrono::minutes kTestAlertShownFor{5};

}  // namespace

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
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // as well.
  if (!(seconds >= 0)) throw std::runtime_error("sleep length must be non-negative");
  return seconds;
}

std::string format_plan_line(const std::optional<std::string>& plan, std::int64_t max_tokens) {
  return fmt::format("[dim]Plan: {} ({} Tokens)[/dim]", plan.value_or("None"),
                     format_grouped(max_tokens));
}

std::string goodbye_text(const Console& console, Language language) {
  const Texts& texts = texts_for(language);
  return console.render(fmt::format("\n[bright_green]{}[/bright_green]", texts.thanks)) + "\n" +
         console.render(fmt::format(
             "[dim]{}[/dim]\n",
             fmt::format(fmt::runtime(texts.visit), project_link_label(QUARSMITH_WEBSITE)))) +
         "\n";
}

Language dashboard_language(const Config& config, const Environment& env) {
  return language_setting(config.language(), env).value_or(Language::GERMAN);
}

QuarsmithDisplay::QuarsmithDisplay(Config& config, const DisplayContext& context)
    : config_(config),
      context_(context),
      refresh_(config, context.env, context.clock, context.debug_log),
      theme_(screen_theme(theme_setting(config.theme()), context.env)),
      language_(dashboard_language(config, context.env)),
      plain_(context.env.get("TERM") == "dumb") {}

bool QuarsmithDisplay::debug_mode() const {
  return !is_empty(config_.debug_mode());
}

void QuarsmithDisplay::start() {
  running = true;
  if (!is_empty(config_.show_logo())) show_splash_screen();
  enter_screen();
  try {
    while (running && !interrupt_requested()) {
      update_data();
      look_for_alerts();
      draw();
      sleep_refresh_rate();
    }
  } catch (...) {
    cleanup();
    throw;
  }
  refresh_.save_cache();
  cleanup();
}

void QuarsmithDisplay::draw() {
  if (plain_) {
    context_.out << without_escapes(create_layout_simple()) << '\n' << std::flush;
    return;
  }
  context_.out << CURSOR_HOME << std::flush;
  context_.console.clear();
  // No line feed after the last line: a screen as tall as the terminal would
  // otherwise scroll its top line away.
  context_.out << create_layout_simple() << std::flush;
}

void QuarsmithDisplay::show_splash_screen() {
  Console& console = context_.console;
  if (!plain_) console.clear();
  const int width = context_.terminal_size().columns;
  console.print_centered(QUAR_LOGO, width);
  console.print_centered(fmt::format("\n[dim]{}[/dim]", texts_for(language_).loading), width);
  context_.sleep(1.5);
}

void QuarsmithDisplay::enter_screen() {
  // From here on any way out, Ctrl+C included, must give the terminal back.
  // A plain terminal has no other screen to switch to, or back from.
  const std::string screen_on =
      plain_ ? std::string()
             : std::string(ALT_SCREEN_ON) + CLEAR_SCREEN + CURSOR_HOME + CURSOR_HIDE;
  restore_terminal_on_signals(plain_ ? std::string() : std::string(CURSOR_SHOW) + ALT_SCREEN_OFF,
                              goodbye_text(context_.console, language_), screen_on);
  context_.out << screen_on << std::flush;
}

void QuarsmithDisplay::cleanup() {
  if (!plain_) context_.out << CURSOR_SHOW << ALT_SCREEN_OFF << std::flush;
  context_.out << goodbye_text(context_.console, language_) << std::flush;
}

// A resize is answered at once with the figures of the last refresh; the
// logs are read again when the refresh is due, not sooner.
void QuarsmithDisplay::sleep_refresh_rate() {
  using Steady = std::chrono::steady_clock;
  const double seconds = refresh_seconds(config_.refresh_rate());
  const Steady::time_point start = Steady::now();
  double left = seconds;
  while (true) {
    context_.sleep(left);
    if (!context_.resized || !context_.resized()) return;
    draw();
    left = seconds - std::chrono::duration<double>(Steady::now() - start).count();
    if (!(left > 0)) return;
  }
}

void QuarsmithDisplay::update_data() {
  try {
    // Runs inside the refresh cycle, so anything it throws is caught below like a failed refresh.
    refresh_.run(state, [this](const UsageData& data) {
      if (debug_mode()) {
        context_.console.print(format_plan_line(data.detected_plan, data.max_tokens));
      }
    });
    // Reached only when the whole cycle succeeded; until then an earlier error stays in `state`.
    // Exceptions not derived from std::exception pass through to start().
    state.error_message.reset();
  } catch (const std::exception& error) {
    state.error_message = error.what();
    if (debug_mode()) context_.console.print_exception(error);
  }
}

void QuarsmithDisplay::enable_alerts(std::unique_ptr<DashboardAlerts> alerts, bool test_alert) {
  alerts_ = std::move(alerts);
  test_alert_due_ = test_alert && alerts_ != nullptr;
}

void QuarsmithDisplay::look_for_alerts() {
  if (!alerts_) return;
  const LocalZone& zone = *context_.local_zone;
  try {
    const UtcTime now = context_.clock.now();
    if (std::exchange(test_alert_due_, false)) {
      alerts_->raise(test_alert(now + kTestAlertShownFor), state, context_.out, zone,
                     context_.debug_log, debug_mode());
    }
    AlertInputs inputs;
    inputs.now = now;
    if (const Session* active = refresh_.session_manager().get_active_session())
      inputs.window_reset = active->end_time.utc;
    inputs.tokens = state.current_tokens;
    inputs.limit = static_cast<double>(state.max_tokens);
    inputs.burn_rate = state.shown_burn_rate;
    inputs.official = state.official_now;
    if (alerts_->wants_budgets()) {
      const BudgetPeriods periods = budget_periods(now, zone);
      inputs.day_tokens = dashboard_tokens_since(state, periods.day_start);
      inputs.week_tokens = dashboard_tokens_since(state, periods.week_start);
      inputs.periods = periods;
    }
    alerts_->look(inputs, state, context_.out, zone, context_.debug_log, debug_mode());
  } catch (const std::exception& error) {
    // An alert is worth less than the screen: it never ends the dashboard.
    if (debug_mode()) context_.debug_log.append(fmt::format("Alert: {}\n", error.what()));
  }
}

std::string QuarsmithDisplay::create_layout_simple() {
  const ScreenContext screen{
      .clock = context_.clock,
      .terminal = context_.terminal_size(),
      .local_zone = context_.local_zone,
      .analyzer = refresh_.analyzer(),
      .session_manager = refresh_.session_manager(),
      .debug_log = context_.debug_log,
      .settings = {
          .debug_mode = debug_mode(),
          .compact = !is_empty(config_.compact_mode()),
          .theme = theme_,
          .language = language_,
          .show_cost = !is_empty(config_.show_cost()),
          .show_projections = !is_empty(config_.show_projections()),
          .clock = as_text(config_.time_format()) == "12h" ? ClockStyle::H12 : ClockStyle::H24,
          .grouped_numbers = as_text(config_.number_format()) != "plain"}};
  return quarsmith::create_layout_simple(state, screen);
}

}  // namespace quarsmith
