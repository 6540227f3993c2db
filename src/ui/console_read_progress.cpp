/*
 * Prints the events of a reading pass as markup on a console. File names and failure reasons go
 * through escape_markup before they are joined to the tags, so a file called "[bold]odd.jsonl"
 * prints literally instead of switching on bold.
 */
#include "ui/console_read_progress.h"

#include <fmt/format.h>

#include "core/read/tracker.h"

namespace quarsmith {

void ConsoleReadProgress::started(std::size_t file_count) {
  console_.print("\n🐺 [bright_green]Quarsmith Token Tracker[/bright_green]");
  console_.print(fmt::format("📁 Found {} data files\n", file_count));
}

void ConsoleReadProgress::line_error(std::string_view file_name, std::int64_t line_number) {
  console_.print(fmt::format("[yellow]⚠️  Error in {}:{}[/yellow]",
                             escape_markup(file_name, LineBreaks::SHOW), line_number));
}

void ConsoleReadProgress::file_failed(std::string_view file_name, std::string_view reason) {
  // The reason keeps its line feeds, while one in the file name is shown as \x0a.
  console_.print(fmt::format("[red]❌ Failed to read {}: {}[/red]",
                             escape_markup(file_name, LineBreaks::SHOW), escape_markup(reason)));
}

void ConsoleReadProgress::finished(const TrackingStats& stats) {
  console_.print("\n" + stats.summary());
}

}  // namespace quarsmith
