#include "core/read/log_places.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

#include "utils/log_scan.h"
#include "utils/paths.h"
#include "utils/text.h"

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

std::string_view trim_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Where the assistant keeps its transcripts, as groups tried in turn: a
// folder named outright, then the accounts its own variable names, then the
// places its releases have written to. Only the first group with a folder
// is read, so naming folders never mixes them with the defaults.
std::vector<std::vector<fs::path>> candidate_groups(const Environment& env) {
  std::vector<std::vector<fs::path>> groups(3);
  if (const auto custom = env.get("CLAUDE_DATA_PATH"); custom && !custom->empty()) {
    groups[0].emplace_back(*custom);
  }
  const std::string accounts = env.get("CLAUDE_CONFIG_DIR").value_or("");
  for (std::size_t start = 0; start <= accounts.size();) {
    std::size_t comma = accounts.find(',', start);
    if (comma == std::string::npos) comma = accounts.size();
    const std::string_view item =
        trim_blanks(std::string_view(accounts).substr(start, comma - start));
    if (!item.empty()) groups[1].push_back(fs::path(item) / "projects");
    start = comma + 1;
  }
  const fs::path home = home_directory(env);
  const fs::path config_home = absolute_variable(env, "XDG_CONFIG_HOME").value_or(home / ".config");
  groups[2] = {home / ".claude" / "projects", config_home / "claude" / "projects",
               home / ".local" / "share" / "claude" / "projects",
               home / "Library" / "Application Support" / "Claude" / "projects"};
  if (const auto appdata = absolute_variable(env, "APPDATA")) {
    groups[2].push_back(*appdata / "Claude" / "projects");
  }
  // A place nobody named must not depend on the folder the program is
  // started in: a shared scratch folder would let anyone plant logs there.
  std::erase_if(groups[2], [](const fs::path& place) { return !place.is_absolute(); });
  return groups;
}

// Which directory a candidate is, links followed; nothing when it is none.
std::optional<std::pair<dev_t, ino_t>> directory_identity(const fs::path& probe) {
  struct stat status {};
  if (::stat(probe.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return std::pair{status.st_dev, status.st_ino};
}

}  // namespace

std::vector<fs::path> claude_home_candidates(const Environment& env) {
  std::vector<fs::path> candidates;
  for (std::vector<fs::path>& group : candidate_groups(env)) {
    std::move(group.begin(), group.end(), std::back_inserter(candidates));
  }
  return candidates;
}

std::vector<fs::path> find_claude_home(const Environment& env, const fs::path& working_dir) {
  const std::vector<std::vector<fs::path>> groups = candidate_groups(env);
  for (const std::vector<fs::path>& group : groups) {
    std::vector<fs::path> found;
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (const fs::path& candidate : group) {
      const fs::path probe =
          working_dir.empty() || candidate.is_absolute() ? candidate : working_dir / candidate;
      const auto identity = directory_identity(probe);
      // One folder reached twice, by a link or by naming it twice, is read once.
      if (!identity || std::find(seen.begin(), seen.end(), *identity) != seen.end()) continue;
      seen.push_back(*identity);
      found.push_back(candidate);
    }
    if (!found.empty()) return found;
  }
  std::string message = "🐺 Claude data directory not found!\n\nSearched in:\n  - ";
  bool first = true;
  for (const std::vector<fs::path>& group : groups) {
    for (const fs::path& candidate : group) {
      if (!std::exchange(first, false)) message += "\n  - ";
      message += candidate.string();
    }
  }
  message +=
      "\n\nMake sure claude.ai/code is installed, or set CLAUDE_DATA_PATH environment variable.";
  throw QuarsmithPathError(message);
}

std::optional<std::string> passed_over_data_path(const Environment& env,
                                                 const std::vector<fs::path>& used) {
  const auto custom = env.get("CLAUDE_DATA_PATH");
  if (!custom || custom->empty() || (!used.empty() && fs::path(*custom) == used.front())) {
    return std::nullopt;
  }
  std::string folders;
  for (const fs::path& folder : used) {
    if (!folders.empty()) folders += ", ";
    folders += show_control_characters(folder.string(), LineBreaks::SHOW);
  }
  return fmt::format("⚠️  CLAUDE_DATA_PATH {} is not a directory; using {} instead",
                     show_control_characters(*custom, LineBreaks::SHOW), folders);
}

void throw_unreadable_data_dir(const fs::path& dir, std::error_code ec) {
  throw fs::filesystem_error("Cannot read Claude data directory", dir, ec);
}

void check_claude_home_readable(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    std::error_code ec;
    const fs::directory_iterator probe(folder, ec);
    if (ec && is_permission_error(ec)) throw_unreadable_data_dir(folder, ec);
  }
}

}  // namespace quarsmith
