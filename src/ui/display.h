#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "core/analyzer.h"
#include "core/cached_reader.h"
#include "core/config.h"
#include "core/incremental_reader.h"
#include "core/sessions.h"
#include "core/tracker.h"
#include "ui/console.h"
#include "ui/display_state.h"
#include "ui/screen.h"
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
  /// One refresh cycle: bring the last 30 days of entries up to date,
  /// reorganize and re-feed the analyzer when they changed, settle the plan
  /// once. Failures are kept in `state`.
  void update_data();
  /// The complete screen for the current state.
  std::string create_layout_simple();

  DisplayState state;
  bool running = false;

 private:
  void show_splash_screen();
  void enter_screen();
  void cleanup();
  void sleep_refresh_rate();
  void detect_plan_once(const std::vector<Session>& sessions);
  bool debug_mode() const;

  void organize(std::vector<UsageEntry> entries);
  /// Brings the sessions of the last cycle up to date with the reader's
  /// delta, where that gives exactly what organizing anew would; false when
  /// they must be organized anew.
  bool refile(const Instant& since, std::chrono::hours session_duration);
  /// Hands the analyzer the sessions the screen can look at.
  void feed_analyzer();
  /// Starts a new reader from the parse cache, and writes the cache after
  /// the reader's first pass and then now and then.
  void restore_cache();
  void save_cache(UtcTime now);

  Config& config_;
  DisplayContext context_;
  /// Remembers the logs between cycles, for the whole run.
  std::unique_ptr<IncrementalReader> reader_;
  /// The reader's memory between runs; made with the reader's first cycle.
  std::unique_ptr<ParseCache> cache_;
  std::optional<UtcTime> cache_saved_at_;
  std::unique_ptr<SessionManager> session_manager_;
  UsageAnalyzer analyzer_;
  Theme theme_;
  /// Whether the last cycle completed: only then may an unchanged reading
  /// keep its organization, analysis and first debug block.
  bool last_cycle_complete_ = false;
  std::string token_debug_block_;
  /// The clock when the analyzer was last fed.
  UtcTime analyzer_fed_at_{};
};

/// The two goodbye lines, rendered for `console`, with the line ends.
std::string goodbye_text(const Console& console);

/// Reads a whole-number setting; throws when the file holds something else.
int integer_setting(const ConfigValue& value, std::string_view name);

/// The analyzer's settings: debug mode and the pause threshold.
AnalyzerSettings analyzer_settings(const Config& config);

/// Seconds to sleep between screens; throws for negative or non-number values.
double refresh_seconds(const ConfigValue& value);

}  // namespace quarsmith
