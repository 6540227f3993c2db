#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "models/instant.h"
#include "utils/environment.h"

namespace quarsmith {

/// Raised when no Claude data directory exists. Nothing else raises it, so the
/// entry can tell this case apart and print its tip.
class QuarsmithPathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The operating-system family, which decides where settings live.
enum class OsFamily { LINUX, MACOS, WINDOWS, OTHER };

/// The family this program was built for.
OsFamily current_os_family();

/// The user's home directory: HOME when it is set and not empty, else the
/// password database. Throws std::runtime_error when neither gives one.
std::filesystem::path home_directory(const Environment& env);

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

/// Where the settings directory is for `os`, without creating it.
std::filesystem::path quarsmith_config_dir_for(const Environment& env, OsFamily os);

/// The settings directory "quarsmith-monitor" under the family's base
/// directory (XDG_CONFIG_HOME on Linux and APPDATA on Windows count only as
/// absolute paths), created with its parents when missing.
std::filesystem::path get_quarsmith_config_dir(const Environment& env,
                                               OsFamily os = current_os_family());

/// Creates `path` and its missing parents; an existing directory is fine.
/// Throws std::filesystem::filesystem_error when a file stands in the way or
/// creation is not permitted.
void ensure_directory_exists(const std::filesystem::path& path);

/// A file's modification time, exact to the nanosecond the file system keeps.
struct FileTime {
  std::int64_t seconds = 0;      ///< whole seconds since 1970-01-01 UTC (floor)
  std::int32_t nanoseconds = 0;  ///< 0 .. 999,999,999

  /// Whether this time lies strictly before `time`.
  bool before(UtcTime time) const;
  friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

/// What tells one state of a file from another without reading it: which
/// file it is (device, inode), its size and its two change times. The status
/// change time also moves on a rewrite that restores the modification time,
/// and on a change of permissions.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  FileTime modified;
  FileTime changed;

  /// Same device and inode: the same file, whatever became of its content.
  bool same_file(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// The identity of the open file `descriptor`; throws std::system_error when
/// it cannot be examined.
FileIdentity identity_of_descriptor(int descriptor);

/// The identity of what stands at `path`, a symbolic link itself rather
/// than what it names; nothing when nothing does or it cannot be examined.
std::optional<FileIdentity> identity_of_path(const std::filesystem::path& path);

/// One log file found by a scan, with the modification time and identity read
/// while scanning.
struct JsonlFile {
  std::filesystem::path path;
  FileTime modified;
  FileIdentity identity;
};

/// The log files below `base_path`, newest modification first, files with
/// equal times in scan order. Directories more than `max_depth` levels below
/// `base_path` are not listed; hidden directories are not entered; entries
/// that vanish during the scan are skipped; directories below `base_path`
/// that cannot be read are skipped and, with `unreadable`, added to it once
/// each. A missing, non-directory or unreadable `base_path` ("Cannot read
/// Claude data directory"), and other file-system errors, throw
/// std::filesystem::filesystem_error.
std::vector<JsonlFile> scan_jsonl_files(const std::filesystem::path& base_path, int max_depth = 5,
                                        std::vector<std::filesystem::path>* unreadable = nullptr);

/// The log files below all of `folders` as one list, newest modification
/// first; equal times keep the folder order, then the scan order. Fails as
/// the scan of one folder does.
std::vector<JsonlFile> scan_jsonl_files(const std::vector<std::filesystem::path>& folders,
                                        int max_depth = 5,
                                        std::vector<std::filesystem::path>* unreadable = nullptr);

/// Throws as scan_jsonl_files does when one of `folders` cannot be listed,
/// so that a run stops at once rather than reading it as a folder without
/// logs.
void check_claude_home_readable(const std::vector<std::filesystem::path>& folders);

/// The paths of scan_jsonl_files, in the same order.
std::vector<std::filesystem::path> find_jsonl_files(const std::filesystem::path& base_path,
                                                    int max_depth = 5);

/// Whether a file name's suffix (from its last ".", when that dot is neither
/// the first nor the last character) is exactly ".jsonl".
bool has_jsonl_suffix(std::string_view name);

}  // namespace quarsmith
