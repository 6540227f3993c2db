#include "cli/export_command.h"

#include <fmt/format.h>

#include <iostream>

#include "cli/export_writer.h"
#include "core/read/incremental_reader.h"
#include "core/sessions/sessions.h"
#include "core/store/run_notices.h"
#include "core/store/usage_store.h"
#include "ui/console_read_progress.h"
#include "ui/styles.h"
#include "utils/numbers.h"
#include "utils/paths.h"

namespace quarsmith {

bool handle_export(const std::filesystem::path& export_path, const Config& config, Console& console,
                   const Environment& env, const Clock& clock, const LocalZone& local_zone) {
  console.print("[bright_green]Exporting session data...[/bright_green]");
  try {
    // The reading pass speaks in the log reader's own looks, whatever the
    // console of the run's other messages is.
    Console progress_console = create_console(env);
    ConsoleReadProgress progress(progress_console);
    // Reads only the files the parse cache does not know as they are; the
    // report is the same as from reading them all.
    IncrementalReader reader(find_claude_home(env), &progress);
    UsageStore store(env, reader.claude_path());
    store.restore(reader);
    reader.read(std::nullopt);
    store.remember(reader);
    for (const std::string& notice : run_notices(env, reader.unreadable_dirs())) {
      std::cerr << notice << '\n';
    }
    std::cerr << std::flush;
    std::vector<UsageEntry> entries = reader.entries();
    // Exported windows always have the standard length, whatever the settings say.
    SessionManager manager(5, clock);
    const std::vector<Session>& sessions = manager.organize_sessions(std::move(entries));

    const ConfigValue& format = config.export_format();
    const std::string format_text = as_text(format).value_or(to_toml_text(format));
    const std::filesystem::path written =
        export_sessions(sessions, format_text, export_path, clock, &local_zone);

    std::int64_t total_tokens = 0;
    double total_cost = 0.0;
    for (const Session& session : sessions) {
      total_tokens += session.total_tokens().total_active_tokens();
      total_cost += session.total_cost();
    }
    console.print(fmt::format("\n✅ Exported {} sessions to: {}", sessions.size(),
                              escape_markup(written.string(), LineBreaks::SHOW)));
    console.print(fmt::format("   Total tokens: {}", format_grouped(total_tokens)));
    console.print(fmt::format("   Total cost: ${}", format_fixed(total_cost, 2)));
    return true;
  } catch (const std::exception& error) {
    console.print(fmt::format("[red]Export failed:[/red] {}", escape_markup(error.what())));
    if (!is_empty(config.debug_mode())) console.print_exception(error);
    return false;
  }
}

}  // namespace quarsmith
