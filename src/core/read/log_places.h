#pragma once

// Where the assistant's logs are found: the candidate folders in their
// groups and order, the first group that has any, and what a run says when
// none does or a named one is passed over.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "utils/environment.h"

namespace quarsmith {

/// Raised when no Claude data directory exists. Nothing else raises it, so the
/// entry can tell this case apart and print its tip.
class QuarsmithPathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Every directory searched for the assistant's logs, in search order, as
/// three groups: CLAUDE_DATA_PATH (when set and not empty); the "projects"
/// folder of each comma-separated item of CLAUDE_CONFIG_DIR (blanks around
/// an item trimmed, empty items left out); then Home/.claude/projects,
/// XDG_CONFIG_HOME/claude/projects (Home/.config/... when that is not an
/// absolute path), Home/.local/share/claude/projects, Home/Library/Application
/// Support/Claude/projects and APPDATA/Claude/projects (only when APPDATA is
/// an absolute path); of this last group only absolute paths are kept.
std::vector<std::filesystem::path> claude_home_candidates(const Environment& env);

/// The log folders to read: every candidate of the first group that has a
/// directory (symbolic links followed), in search order, returned as built;
/// a directory reached twice is given once. Relative candidates are looked
/// up against `working_dir`, or the process's working directory when it is
/// empty. Throws QuarsmithPathError listing every candidate when none
/// qualifies.
std::vector<std::filesystem::path> find_claude_home(const Environment& env,
                                                    const std::filesystem::path& working_dir = {});

/// The warning for a CLAUDE_DATA_PATH that was set but passed over because it
/// names no directory, while `used` (what find_claude_home gave) serves
/// instead: "⚠️  CLAUDE_DATA_PATH {value} is not a directory; using {used}
/// instead", several folders joined by ", ". Nothing when the variable is
/// unset, empty, or was used.
std::optional<std::string> passed_over_data_path(const Environment& env,
                                                 const std::vector<std::filesystem::path>& used);

/// Throws as scan_jsonl_files does when one of `folders` cannot be listed,
/// so that a run stops at once rather than reading it as a folder without
/// logs.
void check_claude_home_readable(const std::vector<std::filesystem::path>& folders);

/// Throws what a data directory that cannot be listed earns ("Cannot read
/// Claude data directory"): read on, it would pass for one without logs.
[[noreturn]] void throw_unreadable_data_dir(const std::filesystem::path& dir, std::error_code ec);

}  // namespace quarsmith
