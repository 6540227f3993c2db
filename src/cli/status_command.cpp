#include "cli/status_command.h"

#include <fmt/format.h>

#include <ostream>

#include "core/analyzer.h"
#include "core/plan.h"
#include "core/recent_entries.h"
#include "core/sessions.h"
#include "core/usage_refresh.h"
#include "ui/usage_status.h"
#include "utils/debug_log.h"
#include "utils/paths.h"

namespace quarsmith {

namespace {

std::string_view first_line(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::string status_text(const Config& config, const Environment& env, const Clock& clock,
                        const LocalZone& local_zone, bool json, bool color) {
  const UtcTime now = clock.now();
  std::vector<UsageEntry> entries = load_recent_entries(env, now);
  SessionManager manager(integer_setting(config.session_hours(), "session_hours"), clock);
  const std::vector<Session>& sessions = manager.organize_sessions(std::move(entries));

  // A status line writes no debug log, whatever the settings say.
  AnalyzerSettings settings = analyzer_settings(config);
  settings.debug_mode = false;
  NullDebugLog unused_log;
  UsageAnalyzer analyzer(settings, clock, unused_log);
  analyzer.analyze_sessions(sessions);

  const PlanChoice plan = detect_plan(config.claude_plan(), env.get("CLAUDE_PLAN"), sessions, now);
  const StatusFigures figures = status_figures(plan, manager.get_active_session(), analyzer, clock);
  return json ? format_status_json(figures, local_zone)
              : format_status_line(figures, local_zone, color);
}

int run_status(const StatusRequest& request, Console& console, std::ostream& warnings,
               const Environment& env) {
  try {
    const Config config(
        request.config, [&env] { return get_quarsmith_config_dir(env, current_os_family()); },
        warnings);
    const SystemClock clock;
    // The same local zone the dashboard shows its times in.
    const ProcessLocalZone local_zone;
    console.stream() << status_text(config, env, clock, local_zone, request.json, console.color())
                     << '\n'
                     << std::flush;
    return 0;
  } catch (const std::exception& error) {
    console.print(fmt::format("[red]Error:[/red] {}", escape_markup(first_line(error.what()))));
    if (request.debug) console.print_exception(error);
    return 1;
  }
}

}  // namespace quarsmith
