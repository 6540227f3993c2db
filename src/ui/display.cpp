#include "ui/display.h"

#include <fmt/format.h>

#include <ostream>
#include <stdexcept>

#include "ui/ansi.h"
#include "ui/panels.h"
#include "ui/screen.h"
#include "ui/styles.h"
#include "utils/interrupt.h"
#include "utils/numbers.h"

namespace quarsmith {

std::string format_plan_line(const std::optional<std::string>& plan, std::int64_t max_tokens) {
  return fmt::format("[dim]Plan: {} ({} Tokens)[/dim]", plan.value_or("None"),
                     format_grouped(max_tokens));
}

std::string goodbye_text(const Console& console) {
  return console.render(
             "\n[bright_green]🐺 Danke für die Nutzung vom Quarsmith Monitor![/bright_green]") +
         "\n" +
         console.render(fmt::format("[dim]Besuche {} für weitere Tools[/dim]\n",
                                    project_link_label(QUARSMITH_WEBSITE))) +
         "\n";
}

QuarsmithDisplay::QuarsmithDisplay(Config& config, const DisplayContext& context)
    : config_(config),
      context_(context),
      refresh_(config, context.env, context.clock, context.debug_log),
      theme_(screen_theme(config.values().theme.value(), context.env)),
      plain_(context.env.get("TERM") == "dumb") {}

bool QuarsmithDisplay::debug_mode() const {
  return config_.values().debug_mode.value();
}

void QuarsmithDisplay::start() {
  running = true;
  if (config_.values().show_logo.value()) show_splash_screen();
  enter_screen();
  try {
    while (running && !interrupt_requested()) {
      update_data();
      if (plain_) {
        context_.out << without_escapes(create_layout_simple()) << '\n' << std::flush;
      } else {
        context_.out << CURSOR_HOME << std::flush;
        context_.console.clear();
        // No line feed after the last line: a screen as tall as the terminal
        // would otherwise scroll its top line away.
        context_.out << create_layout_simple() << std::flush;
      }
      sleep_refresh_rate();
    }
  } catch (...) {
    cleanup();
    throw;
  }
  refresh_.save_cache();
  cleanup();
}

void QuarsmithDisplay::show_splash_screen() {
  Console& console = context_.console;
  if (!plain_) console.clear();
  const int width = context_.terminal_size().columns;
  console.print_centered(QUAR_LOGO, width);
  console.print_centered("\n[dim]Lade Claude Verbrauchsdaten...[/dim]", width);
  context_.sleep(1.5);
}

void QuarsmithDisplay::enter_screen() {
  // From here on any way out, Ctrl+C included, must give the terminal back.
  // A plain terminal has no other screen to switch to, or back from.
  const std::string screen_on =
      plain_ ? std::string()
             : std::string(ALT_SCREEN_ON) + CLEAR_SCREEN + CURSOR_HOME + CURSOR_HIDE;
  restore_terminal_on_signals(plain_ ? std::string() : std::string(CURSOR_SHOW) + ALT_SCREEN_OFF,
                              goodbye_text(context_.console), screen_on);
  context_.out << screen_on << std::flush;
}

void QuarsmithDisplay::cleanup() {
  if (!plain_) context_.out << CURSOR_SHOW << ALT_SCREEN_OFF << std::flush;
  context_.out << goodbye_text(context_.console) << std::flush;
}

void QuarsmithDisplay::sleep_refresh_rate() {
  context_.sleep(config_.values().refresh_rate.value());
}

void QuarsmithDisplay::update_data() {
  try {
    refresh_.run(state, [this](const UsageData& data) {
      if (debug_mode()) {
        context_.console.print(format_plan_line(data.detected_plan, data.max_tokens));
      }
    });
    state.error_message.reset();
  } catch (const std::exception& error) {
    state.error_message = error.what();
    if (debug_mode()) context_.console.print_exception(error);
  }
}

std::string QuarsmithDisplay::create_layout_simple() {
  const ScreenContext screen{.clock = context_.clock,
                             .terminal = context_.terminal_size(),
                             .local_zone = context_.local_zone,
                             .analyzer = refresh_.analyzer(),
                             .session_manager = refresh_.session_manager(),
                             .debug_log = context_.debug_log,
                             .settings = {.debug_mode = debug_mode(),
                                          .compact = config_.values().compact_mode.value(),
                                          .theme = theme_}};
  return quarsmith::create_layout_simple(state, screen);
}

}  // namespace quarsmith
