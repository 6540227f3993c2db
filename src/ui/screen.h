#pragma once

// The dashboard screen as one text: banner with status line, the session
// panels or the no-session lines, footer and debug line. Everything the screen
// depends on is handed in, so a fixed state, clock and terminal give a fixed
// text.

#include <optional>
#include <string>
#include <string_view>

#include "core/sessions/analyzer.h"
#include "core/sessions/sessions.h"
#include "ui/display_state.h"
#include "ui/screen_text.h"
#include "ui/texts.h"
#include "ui/theme.h"
#include "utils/clock.h"
#include "utils/debug_log.h"
#include "utils/environment.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// Columns and lines of the terminal the screen is drawn for.
struct TerminalSize {
  int columns = 80;
  int lines = 24;

  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

/// The layouts of the screen, largest first: the normal one, the compact one
/// with fewer empty lines, and the very compact one without the subtitle, the
/// SYSTEM METRICS and KOSTEN-TRACKER boxes.
enum class DisplayMode { NORMAL, COMPACT, VERY_COMPACT };

/// "NORMAL", "COMPACT" or "VERY_COMPACT", as the debug line shows it.
std::string_view to_string(DisplayMode mode);

/// COLUMNS and LINES from `env` where each holds a whole number above 0; a
/// value still missing comes from `device` (the terminal's own size, absent
/// when output is no terminal); a value still unknown or 0 falls back to 80
/// columns and 24 lines.
TerminalSize resolve_terminal_size(const Environment& env, std::optional<TerminalSize> device);

/// resolve_terminal_size with the size of the terminal on standard output.
/// Never fails.
TerminalSize query_terminal_size(const Environment& env);

/// Colour of the reset countdown for the time `left` in the window: yellow
/// from half an hour, red from five minutes, red and blinking in the last
/// minute; empty (no countdown) with half an hour or more to go.
std::string countdown_colour(Microseconds left);

/// The project web address without its scheme: the link label on the screen
/// and the text of the goodbye line. An address without "://" stays whole.
std::string_view project_link_label(std::string_view web_address);

/// The settings the screen reads.
struct ScreenSettings {
  /// Appends the burn-rate choice to the debug log on every screen.
  bool debug_mode = false;
  /// At most the compact layout, even where the normal one would fit.
  bool compact = false;
  /// Colours of the screen (screen_theme: NO_COLOR already applied).
  Theme theme = Theme::CYBERPUNK;
  /// The language of every word on the screen.
  Language language = Language::GERMAN;
  /// The KOSTEN-TRACKER box (display.show_cost).
  bool show_cost = true;
  /// The projection line of the prognosis box (display.show_projections).
  bool show_projections = true;
  /// How the clock, the predicted end and the resets are written
  /// (display.time_format).
  ClockStyle clock = ClockStyle::H24;
  /// Thousands separators in the token figures (display.number_format
  /// "comma"); "plain" drops them.
  bool grouped_numbers = true;
};

/// Everything besides the dashboard state that one screen is built from. The
/// referenced objects must outlive the call.
struct ScreenContext {
  /// "Now" for the countdown, the timer, the prognosis and the time of day.
  const Clock& clock;
  /// The size queried for this screen (query_terminal_size).
  TerminalSize terminal;
  /// The machine's local zone, for the time of day, the predicted end and the
  /// reset time; never null (production passes ProcessLocalZone).
  const LocalZone* local_zone;
  /// Asked for at most four burn rates and one pause detection per screen.
  UsageAnalyzer& analyzer;
  /// The organizer of the latest refresh cycle: the active session and the
  /// month's count.
  const SessionManager& session_manager;
  /// Receives the "BURN RATE FIX" section in debug mode.
  DebugLog& debug_log;
  ScreenSettings settings{};
  /// Link target in full; its label drops the scheme.
  std::string_view web_address = QUARSMITH_WEBSITE;
  /// Major and minor version, shown under the title.
  std::string_view version = QUARSMITH_VERSION_SHORT;
};

/// The whole dashboard screen, lines joined with "\n" and no line feed after
/// the last one, never more lines than the terminal has: the largest layout
/// whose lines fit (the normal one left out when `settings.compact` asks for
/// compact); where even the very compact one is too tall, whole parts are left
/// out in the order of ScreenPart. A terminal narrower than BOX_WIDTH, or too
/// short for the parts that always stay, gets one line saying so instead.
/// Showing the cost box raises `state.last_cost` to the active session's cost
/// when that is not lower. Errors of the analyzer or the debug log pass through.
std::string create_layout_simple(DisplayState& state, const ScreenContext& context);

}  // namespace quarsmith
