#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/environment.h"
#include "utils/paths.h"

namespace quarsmith {

/// Where the program keeps what it can rebuild, for `os`: "quarsmith-monitor"
/// under XDG_CACHE_HOME when that is an absolute path, else under
/// HOME/.cache; HOME/Library/Caches on macOS; LOCALAPPDATA on Windows.
/// Nothing when the environment names no such place: a cache is worth no
/// guess at the home directory.
std::optional<std::filesystem::path> quarsmith_cache_dir_for(const Environment& env, OsFamily os);

/// The file `name` in `dir`, when both can be trusted: `dir` a real
/// directory (not a symbolic link) and `name` a regular file, both owned by
/// the effective user. Nothing otherwise, and on any failure; never blocks
/// on a pipe put in the file's place.
std::optional<std::string> read_private_file(const std::filesystem::path& dir,
                                             std::string_view name);
/// The same for the `count` bytes at `offset` of the file, fewer where it
/// ends before.
std::optional<std::string> read_private_file(const std::filesystem::path& dir,
                                             std::string_view name, std::uint64_t offset,
                                             std::uint64_t count);

/// Replaces the file `name` in `dir` by `bytes` at once (a temporary file
/// renamed over it), readable by the user alone; a symbolic link at the name
/// is replaced, never followed. Creates `dir` (mode 0700) when missing and
/// refuses one that is a link or someone else's. The writers of one `dir`
/// take turns through the lock file "NAME.lock": when another holds it, this
/// write is skipped rather than waited for. Gives whether the file was
/// written; never throws.
bool write_private_file(const std::filesystem::path& dir, std::string_view name,
                        std::string_view bytes);

/// Removes the file `name` in `dir` under the same lock and checks as
/// write_private_file; gives whether nothing is left there.
bool remove_private_file(const std::filesystem::path& dir, std::string_view name);

}  // namespace quarsmith
