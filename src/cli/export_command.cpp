#include "cli/export_command.h"

#include <fmt/format.h>

#include <iostream>
#include <optional>

#include "cli/export_writer.h"
#include "core/read/incremental_reader.h"
#include "core/read/log_places.h"
#include "core/sessions/sessions.h"
#include "core/store/history_reading.h"
#include "core/store/run_notices.h"
#include "core/store/usage_store.h"
#include "ui/console_read_progress.h"
#include "ui/styles.h"
#include "utils/numbers.h"

namespace quarsmith {

bool handle_export(const std::filesystem::path& export_path, const Config& config, Console& console,
                   const Environment& env, const Clock& clock, const LocalZone& local_zone,
                   bool history) {
  console.print("[bright_green]Exporting session data...[/bright_green]");
  try {
    const bool to_standard_output = export_path.native() == STANDARD_OUTPUT_TARGET;
    // The reading pass speaks in the log reader's own looks, whatever the
    // console of the run's other messages is; never into the document.
    Console progress_console = create_console(
        env, Theme::CYBERPUNK, to_standard_output ? ConsoleStream::STDERR : ConsoleStream::STDOUT);
    ConsoleReadProgress progress(progress_console);
    // Reads only the files the parse cache does not know as they are; the
    // report is the same as from reading them all.
    IncrementalReader reader(find_claude_home(env), &progress);
    UsageStore store(env, reader.folders(), history_place(env, config.history_enabled()));
    store.restore(reader);
    reader.read(std::nullopt);
    reader.forget_keys();
    store.remember(reader);
    for (const std::string& notice : run_notices(env, reader.unreadable_dirs())) {
      std::cerr << notice << '\n';
    }
    // The logs alone, as the export has always been, unless asked; the
    // archive is asked before the reader lets go of the keys it checks.
    std::optional<ArchivedEntries> archived;
    if (HistoryArchive* archive = history ? store.history() : nullptr) {
      archived = archived_entries(*archive, reader);
    }
    EntryChunks entries = reader.take_entries();
    if (archived && !archived->entries.empty()) entries.push_back(std::move(archived->entries));
    for (const std::string& notice : store.take_notices()) std::cerr << notice << '\n';
    std::cerr << std::flush;
    // Exported windows always have the standard length, whatever the settings say.
    SessionManager manager(STANDARD_SESSION_HOURS, clock);
    const std::vector<Session>& sessions = manager.organize_chunks(std::move(entries));

    const std::string format = std::string(
        export_format_from_name(export_path).value_or(config.values().export_format.value()));
    std::string written = "standard output";
    if (to_standard_output) {
      export_sessions_to(std::cout, sessions, format, clock, &local_zone);
    } else {
      written = export_sessions(sessions, format, export_path, clock, &local_zone).string();
    }

    std::int64_t total_tokens = 0;
    double total_cost = 0.0;
    for (const Session& session : sessions) {
      total_tokens += session.total_tokens().total_active_tokens();
      total_cost += session.total_cost();
    }
    console.print(fmt::format("\n✅ Exported {} sessions to: {}", sessions.size(),
                              escape_markup(written, LineBreaks::SHOW)));
    console.print(fmt::format("   Total tokens: {}", format_grouped(total_tokens)));
    console.print(fmt::format("   Total cost: ${}", format_fixed(total_cost, 2)));
    return true;
  } catch (const std::exception& error) {
    console.print(fmt::format("[red]Export failed:[/red] {}", escape_markup(error.what())));
    if (config.values().debug_mode.value()) console.print_exception(error);
    return false;
  }
}

}  // namespace quarsmith
