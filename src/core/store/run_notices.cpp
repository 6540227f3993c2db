/*
 * Builds the notice lines of a run: first at most one about the cache folder, then one for each
 * unreadable folder in the order given. The result is empty when there is nothing to tell.
 */
#include "core/store/run_notices.h"

#include <fmt/format.h>

#include <optional>

#include "utils/cache_files.h"
#include "utils/text.h"

namespace quarsmith {

std::vector<std::string> run_notices(const Environment& env,
                                     const std::vector<std::filesystem::path>& unreadable,
                                     OsFamily os) {
  std::vector<std::string> lines;
  // Only the exact value 1 skips the folder check; with 0, or with the variable unset, it still
  // takes place.
  if (env.get("QUARSMITH_NO_CACHE") != "1") {
    if (const std::optional<std::filesystem::path> dir = quarsmith_cache_dir_for(env, os)) {
      if (const std::optional<std::string> why = cache_dir_refusal(*dir)) {
        lines.push_back(
            fmt::format("⚠️  Cache folder {} not used: {}; running without the cache",
                        show_control_characters(dir->string(), LineBreaks::SHOW), *why));
      }
    }
  }
  for (const std::filesystem::path& folder : unreadable) {
    lines.push_back(fmt::format("⚠️  Skipped unreadable folder: {}",
                                show_control_characters(folder.string(), LineBreaks::SHOW)));
  }
  return lines;
}

}  // namespace quarsmith
