#pragma once

// Where the caches of one list of log folders go, and the parse cache that
// lets a reading pass skip what it read before, within its bound.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/read/incremental_reader.h"
#include "utils/environment.h"
#include "utils/paths.h"

namespace quarsmith {

/// Where the caches of one list of log folders go.
struct CachePlace {
  std::filesystem::path dir;
  /// The log folders as absolute paths, joined by NUL (a lone folder is its
  /// path alone), which each cache names.
  std::string claude_path;
  /// Tells the caches of folder lists apart in `dir`: the hexadecimal MD5
  /// of `claude_path`.
  std::string id;

  /// The cache file of a kind ("parse", "summary", "keys") for this data
  /// directory: the one place that names them.
  std::string file_name(std::string_view kind) const {
    return std::string(kind) + "-" + id + ".cache";
  }
};

/// Nothing when QUARSMITH_NO_CACHE is "1", the environment names no cache
/// directory for `os`, or that directory is refused (cache_dir_refusal):
/// then no cache is read or written.
std::optional<CachePlace> cache_place(const Environment& env,
                                      const std::vector<std::filesystem::path>& folders,
                                      OsFamily os = current_os_family());

/// What the reader learnt about each log file, kept on disk between runs, so
/// that a run reads only the files that changed since any run before it. One
/// cache file per Claude data directory, in the user's cache directory.
/// Anything wrong with it (missing, cut short, damaged, another format, a
/// foreign data directory, not the user's own regular file) makes it count as
/// empty: it never causes an error or a different figure.
class ParseCache {
 public:
  /// Off when QUARSMITH_NO_CACHE is "1" or the environment names no cache
  /// directory for `os`.
  ParseCache(const Environment& env, const std::vector<std::filesystem::path>& folders,
             OsFamily os = current_os_family());
  /// In `place`; off without one.
  explicit ParseCache(std::optional<CachePlace> place);

  bool enabled() const { return place_.has_value(); }
  /// The cache file of this data directory, when enabled.
  std::optional<std::filesystem::path> file() const;
  /// Where the caches of its data directory go; nothing when off.
  const std::optional<CachePlace>& place() const { return place_; }

  /// Hands `reader` (before its first pass) whatever the cache holds. A
  /// cache file over the size bound of the logs listed now is not read.
  void restore(IncrementalReader& reader);
  /// Writes what `reader` remembers, when that changed since restore or the
  /// last save, within the size bound: at most a tenth of the bytes of the
  /// logs it describes, dropping the memories of the least recently
  /// modified files first. Skipped while another run writes. Never throws.
  void save(const IncrementalReader& reader);
  /// For a run that reads once: runs `read`, a pass of `reader`, while each
  /// file's part of the cache is written as soon as the file is read, and
  /// then hands the memory to `shed` (on the reading threads, so on several
  /// at once), which may let go of what the cache has and the run needs no
  /// more. The memories the pass left alone follow, all within save's size
  /// bound. When another run writes, `read` runs all the same and nothing is
  /// shed. A save after it writes nothing until the next pass. Throws what
  /// `read` throws, nothing of its own.
  void save_while_reading(IncrementalReader& reader, const std::function<void()>& read,
                          const IncrementalReader::FileSink& shed);

 private:
  std::optional<CachePlace> place_;
  std::string name_;
  std::optional<std::uint64_t> saved_generation_;
};

/// The cache file's size limit for logs of `log_bytes` bytes.
constexpr std::uint64_t parse_cache_budget(std::uint64_t log_bytes) {
  return log_bytes / 10;
}

}  // namespace quarsmith
