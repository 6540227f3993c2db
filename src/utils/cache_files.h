#pragma once

// Where the program keeps what it can rebuild and what it remembers, and
// its private files there: read, written, updated and removed safely.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/environment.h"
#include "utils/paths.h"
#include "utils/private_file_output.h"

namespace quarsmith {

/// Where the program keeps what it can rebuild, for `os`: "quarsmith-monitor"
/// under XDG_CACHE_HOME when that is an absolute path, else under
/// HOME/.cache; HOME/Library/Caches on macOS; LOCALAPPDATA on Windows.
/// Nothing when the environment names no such place: a cache is worth no
/// guess at the home directory.
std::optional<std::filesystem::path> quarsmith_cache_dir_for(const Environment& env, OsFamily os);

/// Where the program keeps what it cannot rebuild, for `os`:
/// "quarsmith-monitor" under XDG_STATE_HOME when that is an absolute path,
/// else under HOME/.local/state; HOME/Library/Application Support on macOS;
/// LOCALAPPDATA on Windows. Nothing when the environment names no such place.
std::optional<std::filesystem::path> quarsmith_state_dir_for(const Environment& env, OsFamily os);

/// Where the program keeps the user's data, which nothing could rebuild once
/// its sources are gone, for `os`: "quarsmith-monitor" under XDG_DATA_HOME
/// when that is an absolute path, else under HOME/.local/share;
/// HOME/Library/Application Support on macOS; LOCALAPPDATA on Windows.
/// Nothing when the environment names no such place.
std::optional<std::filesystem::path> quarsmith_data_dir_for(const Environment& env, OsFamily os);

/// The file `name` in `dir`, when both can be trusted: `dir` a real
/// directory (not a symbolic link) owned by the effective user and writable
/// by nobody else, and `name` a regular file of at most `max_size` bytes
/// owned by the effective user. Nothing otherwise, and on any failure; a
/// larger file is not read at all, and a pipe put in the file's place never
/// blocks.
std::optional<std::string> read_private_file(const std::filesystem::path& dir,
                                             std::string_view name, std::uint64_t max_size);
/// The same for the `count` bytes at `offset` of the file, fewer where it
/// ends before.
std::optional<std::string> read_private_file(const std::filesystem::path& dir,
                                             std::string_view name, std::uint64_t offset,
                                             std::uint64_t count, std::uint64_t max_size);

/// Why the cache directory `dir` is not used, when it exists but cannot be
/// trusted: a symbolic link, no directory, another user's, or writable by
/// group or others (who could delete the caches or plant lock files that
/// stop every write). Nothing when it is fine or missing.
std::optional<std::string> cache_dir_refusal(const std::filesystem::path& dir);

/// Replaces the file `name` in `dir` by `bytes` at once (a temporary file
/// renamed over it), readable by the user alone; a symbolic link at the name
/// is replaced, never followed. Creates `dir` (mode 0700) when missing and
/// refuses one that cache_dir_refusal refuses. The writers of one `dir`
/// take turns through the lock file "NAME.lock": when another holds it, this
/// write is skipped rather than waited for. The new content has no name
/// until it is complete where the system allows (so a killed run leaves
/// nothing), and temporary files of NAME that killed runs left elsewhere are
/// removed under the lock. Gives whether the file was written; never throws.
bool write_private_file(const std::filesystem::path& dir, std::string_view name,
                        std::string_view bytes);

/// write_private_file for content too large to be held whole: `write` makes
/// it through the output it is given, and the file takes its place only
/// when `write` gives true and every write succeeded. Same lock, checks,
/// permissions and atomic replacement; a killed run leaves nothing behind.
bool write_private_stream(const std::filesystem::path& dir, std::string_view name,
                          const std::function<bool(PrivateFileOutput&)>& write);

/// How many bytes read_private_pieces hands over at a time, at most.
inline constexpr std::size_t PRIVATE_PIECE_SIZE = std::size_t{1} << 20;

/// read_private_file a piece at a time, for a file too large to be held
/// whole: hands `piece` the bytes in order, as far as the file reached
/// when it was opened, until it gives false. Gives whether the file passed
/// the checks and was read to its end.
bool read_private_pieces(const std::filesystem::path& dir, std::string_view name,
                         std::uint64_t max_size,
                         const std::function<bool(std::string_view)>& piece);

/// What update_private_file found at the name.
struct PrivateFileContent {
  /// Whether anything at all stands at the name.
  bool present = false;
  /// Its bytes, when it is a regular file of the user's within the bound.
  std::optional<std::string> bytes;
  /// Whether it is a regular file of the user's within the bound that could
  /// not be read all the same (no read permission, an I/O error): not
  /// damage, so not to be set aside.
  bool unreadable = false;
};

/// What update_private_file is to do with it.
struct PrivateFileChange {
  /// Rename what stands at the name to "NAME.damaged.N" (N one more than
  /// the highest kept) before writing, so that it can be looked at, never
  /// misread; only the newest PRIVATE_COPIES_KEPT such copies are kept.
  bool set_aside = false;
  /// The new content; nothing leaves the name as it is.
  std::optional<std::string> bytes;
};

/// How many set-aside copies of one file are kept, the newest.
inline constexpr std::size_t PRIVATE_COPIES_KEPT = 5;

/// Where update_private_file put what it set aside: the name of the new
/// copy, and the older copies it removed to keep PRIVATE_COPIES_KEPT.
struct SetAsideCopies {
  std::string kept;
  std::vector<std::string> removed;
};

/// Reads the file `name` in `dir`, hands it to `change` and writes what that
/// gives, all while holding the lock of write_private_file, so that two runs
/// changing the file at once lose nothing. Waits up to `wait` for another
/// writer. Same checks and atomic replacement as write_private_file; a
/// symbolic link or anything else at the name is handed over as present
/// without bytes and never followed. Gives whether the change was made
/// (false when the lock was not had in time or a write failed); throws only
/// what `change` throws. With `copies`, a set-aside copy is named there.
bool update_private_file(const std::filesystem::path& dir, std::string_view name,
                         std::uint64_t max_size, std::chrono::milliseconds wait,
                         const std::function<PrivateFileChange(const PrivateFileContent&)>& change,
                         SetAsideCopies* copies = nullptr);

/// Removes the file `name` in `dir` under the same lock and checks as
/// write_private_file; gives whether nothing is left there.
bool remove_private_file(const std::filesystem::path& dir, std::string_view name);

}  // namespace quarsmith
