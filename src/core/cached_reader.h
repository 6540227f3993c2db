#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/incremental_reader.h"
#include "utils/environment.h"
#include "utils/paths.h"

namespace quarsmith {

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
  ParseCache(const Environment& env, const std::filesystem::path& claude_path,
             OsFamily os = current_os_family());

  bool enabled() const { return dir_.has_value(); }
  /// The cache file of this data directory, when enabled.
  std::optional<std::filesystem::path> file() const;

  /// Hands `reader` (before its first pass) whatever the cache holds.
  void restore(IncrementalReader& reader);
  /// Writes what `reader` remembers, when that changed since restore or the
  /// last save, within the size bound: at most a tenth of the bytes of the
  /// logs it describes, dropping the memories of the least recently
  /// modified files first. Skipped while another run writes. Never throws.
  void save(const IncrementalReader& reader);

 private:
  std::optional<std::filesystem::path> dir_;
  std::string name_;
  std::string claude_path_;
  std::optional<std::uint64_t> saved_generation_;
};

/// The cache file's size limit for logs of `log_bytes` bytes.
constexpr std::uint64_t parse_cache_budget(std::uint64_t log_bytes) {
  return log_bytes / 10;
}

}  // namespace quarsmith
