#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "core/settings/config.h"
#include "core/usage/usage_refresh.h"
#include "ui/console.h"
#include "ui/dashboard_alerts.h"
#include "ui/display_state.h"
#include "ui/screen.h"
#include "ui/texts.h"
#include "ui/theme.h"
#include "utils/clock.h"
#include "utils/debug_log.h"
#include "utils/environment.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// The outside world as the dashboard sees it; tests pass fakes.
struct DisplayContext {
  const Environment& env;
  const Clock& clock;
  /// The terminal the screen is written to.
  std::ostream& out;
  /// Themed console on the same terminal (splash, plan line, goodbye).
  Console& console;
  DebugLog& debug_log;
  /// Zone of the times shown on screen.
  const LocalZone* local_zone;
  /// Pauses for a number of seconds.
  std::function<void(double)> sleep;
  /// Current terminal size, asked afresh for every screen.
  std::function<TerminalSize()> terminal_size;
  /// Whether the terminal changed its size since the last call; a sleep
  /// returns early for it. None: sizes change only between refreshes.
  std::function<bool()> resized = {};
};

/// The live dashboard: splash, alternate screen, one refresh cycle and one
/// screen per turn until Ctrl+C, then the terminal as it was.
class QuarsmithDisplay {
 public:
  /// Looks up the Claude data directory at once (QuarsmithPathError when
  /// there is none), builds the analyzer from the settings and settles the
  /// screen's theme (an unknown theme throws before the terminal is touched).
  QuarsmithDisplay(Config& config, const DisplayContext& context);

  /// Runs until interrupted (the signal handler ends the program) or until
  /// `running` is cleared; errors restore the terminal and pass on.
  void start();
  /// One refresh cycle (UsageRefresh::run) into `state`; failures are kept
  /// there too. In debug mode the settled plan and any failure are printed.
  void update_data();
  /// The complete screen for the current state.
  std::string create_layout_simple();
  /// Raises alerts through `alerts` from now on; with `test_alert`, a test
  /// alert on the first screen.
  void enable_alerts(std::unique_ptr<DashboardAlerts> alerts, bool test_alert = false);

  DisplayState state;
  bool running = false;

 private:
  void show_splash_screen();
  void enter_screen();
  void cleanup();
  void draw();
  void sleep_refresh_rate();
  /// One look for alerts after a refresh cycle; never throws.
  void look_for_alerts();
  bool debug_mode() const;

  Config& config_;
  DisplayContext context_;
  /// Reader, organizer and analyzer, kept for the whole run.
  UsageRefresh refresh_;
  Theme theme_;
  Language language_;
  /// TERM=dumb: a terminal that understands no escape sequence gets every
  /// screen as plain text, one after the other, on its one screen.
  bool plain_;
  /// None: this dashboard raises no alerts (a pipe, TERM=dumb, alerts off).
  std::unique_ptr<DashboardAlerts> alerts_;
  bool test_alert_due_ = false;
};

/// The two goodbye lines, rendered for `console`, with the line ends.
std::string goodbye_text(const Console& console, Language language = Language::GERMAN);

/// The language the settings' `language` asks for (an unknown value, which
/// loading has warned about, gives German).
Language dashboard_language(const Config& config, const Environment& env);

/// "Plan: {plan} ({max_tokens} Tokens)" in dim markup; "None" without a plan.
std::string format_plan_line(const std::optional<std::string>& plan, std::int64_t max_tokens);

/// Seconds to sleep between screens; throws for negative or non-number values.
double refresh_seconds(const ConfigValue& value);

}  // namespace quarsmith
