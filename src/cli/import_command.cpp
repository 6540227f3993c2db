#include "cli/import_command.h"

#include <fmt/format.h>

#include <ostream>
#include <stdexcept>

#include "cli/run_mode.h"
#include "core/store/history_archive.h"
#include "core/store/history_import.h"
#include "utils/numbers.h"
#include "utils/text.h"

namespace quarsmith {

namespace fs = std::filesystem;

int run_import(const ImportRequest& request, Console& console, std::ostream& warnings,
               const Environment& env) {
  try {
    const Config config = load_run_mode_config(request.config, env, warnings);
    if (!config.history_enabled()) {
      throw std::runtime_error("history is off (history = false in the settings)");
    }
    const std::optional<HistoryPlace> place = history_place(env, true);
    if (!place) throw std::runtime_error("no folder for the history archive (HOME is not set)");
    HistoryArchive archive(*place);
    // Merged into only once it has passed its check; one set aside on the
    // way is told of, and the import goes into the new one.
    const UtcTime now =
        std::chrono::time_point_cast<Microseconds>(std::chrono::system_clock::now());
    archive.check_integrity_when_due(now, std::chrono::hours(24));
    for (const std::string& notice : archive.take_notices()) warnings << notice << '\n';
    warnings << std::flush;
    if (!archive.usable()) throw std::runtime_error("the history archive cannot be used");
    const bool folder = fs::is_directory(request.path);
    const std::string machine =
        request.machine.value_or(fs::absolute(request.path).lexically_normal().string());
    const ImportResult result = folder ? import_log_folder(archive, request.path, machine)
                                       : import_archive(archive, request.path);
    std::vector<std::string> notices = archive.take_notices();
    for (const std::string& notice : notices) warnings << notice << '\n';
    warnings << std::flush;
    console.print(fmt::format("Imported {} new records of {} from {}", format_grouped(result.added),
                              format_grouped(result.found),
                              escape_markup(request.path.string(), LineBreaks::SHOW)));
    // A write that failed during the import has been told of: the records
    // are not all in.
    return notices.empty() ? 0 : 1;
  } catch (const std::exception& error) {
    return report_run_mode_error(error, false, request.debug, console, warnings);
  }
}

}  // namespace quarsmith
