#pragma once

// Plain file helpers: the user's home, the program's own settings folder,
// folders made on demand, and what tells one state of a file from another.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "models/instant.h"
#include "utils/environment.h"

namespace quarsmith {

/// The operating-system family, which decides where settings live.
enum class OsFamily { LINUX, MACOS, WINDOWS, OTHER };

/// The family this program was built for.
OsFamily current_os_family();

/// The user's home directory: HOME when it is set and not empty, else the
/// password database. Throws std::runtime_error when neither gives one.
std::filesystem::path home_directory(const Environment& env);

/// The folder the variable `name` names, when it is an absolute path: a
/// relative or empty one would be looked up against the current folder, so
/// it is ignored as the XDG base-directory rules say.
std::optional<std::filesystem::path> absolute_variable(const Environment& env,
                                                       std::string_view name);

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

/// Whether a file name's suffix (from its last ".", when that dot is neither
/// the first nor the last character) is exactly ".jsonl".
bool has_jsonl_suffix(std::string_view name);

}  // namespace quarsmith
