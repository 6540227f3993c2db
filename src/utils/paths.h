#pragma once

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "utils/environment.h"

namespace quarsmith {

/// No Claude data directory exists; the message lists every place searched.
class QuarsmithPathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Operating-system families that decide where settings live.
enum class OsFamily { LINUX, MACOS, WINDOWS, OTHER };

/// The family this program was built for.
OsFamily current_os_family();

/// The user's home directory: HOME, else the password database.
std::filesystem::path home_directory(const Environment& env);

/// The first existing directory of: CLAUDE_DATA_PATH (when set and not
/// empty), ~/.claude/projects, ~/.local/share/claude/projects,
/// ~/Library/Application Support/Claude/projects, $APPDATA/Claude/projects.
/// Throws QuarsmithPathError naming every candidate when none exists.
std::filesystem::path find_claude_home(const Environment& env);

/// The settings directory for `os`, created when missing.
std::filesystem::path get_quarsmith_config_dir(const Environment& env, OsFamily os);

/// Creates `path` and its missing parents; an existing directory is fine.
void ensure_directory_exists(const std::filesystem::path& path);

/// Every "*.jsonl" file below `base_path` down to `max_depth` directory levels,
/// skipping hidden directories and unreadable ones, newest first (ties keep
/// scan order). Throws std::filesystem::filesystem_error when `base_path`
/// cannot be listed.
std::vector<std::filesystem::path> find_jsonl_files(const std::filesystem::path& base_path,
                                                    int max_depth = 5);

}  // namespace quarsmith
