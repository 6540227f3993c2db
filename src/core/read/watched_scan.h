#pragma once

// The listing of the log files kept between the dashboard's cycles: the
// kernel's watch on the log folders says what changed, so that a cycle in
// which nothing did lists and examines nothing, and one in which logs grew
// examines only those. Whatever the watch cannot vouch for is listed anew
// the plain way.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/read/log_scan.h"
#include "models/instant.h"
#include "utils/folder_watch.h"
#include "utils/log_scan.h"

namespace quarsmith {

/// The log files of a set of folders as scan_jsonl_files lists them, with the
/// folders that could not be read.
struct LogListing {
  std::vector<JsonlFile> files;
  std::vector<std::filesystem::path> unreadable;
  /// Moves on whenever the two lists may have changed; never 0.
  std::uint64_t generation = 0;
  /// Moves on whenever the paths of `files`, or their order, may have
  /// changed; never 0. While it stays, only the files' states changed.
  std::uint64_t paths_generation = 0;
};

/// How the last scan came about.
enum class ScanKind {
  FULL,     ///< listed anew, every file examined
  WATCHED,  ///< kept, with only the files the watch named examined again
};

/// scan_jsonl_files of `folders`, kept up to date from one call to the next.
/// A scan lists anew (FULL) on the first call, when the watch cannot be had
/// (a system without one, a watch limit, a folder on a file system whose
/// changes the kernel may not hear, a folder that cannot be read), when the
/// kernel lost changes, when an entry was added, removed or renamed anywhere
/// below the folders, when a folder changed, and every `full_every` as a
/// safety net. Otherwise (WATCHED) it examines again only the logs the watch
/// says were written or touched, and those it cannot hear of: links, and
/// files with more than one name. The listing is always the one a plain scan
/// at that moment would give.
class WatchedLogScan {
 public:
  /// With `watch` false, every scan lists anew.
  explicit WatchedLogScan(std::vector<std::filesystem::path> folders, bool watch = true,
                          std::chrono::seconds full_every = std::chrono::seconds(60),
                          int max_depth = 5);

  /// The listing now (`now` times the safety net). Fails as scan_jsonl_files
  /// does; the next scan then lists anew.
  const LogListing& scan(UtcTime now);

  const std::vector<std::filesystem::path>& folders() const { return folders_; }
  /// How the last scan came about.
  ScanKind last_kind() const { return last_kind_; }
  /// Whether the watch covers the folders, so that scans may keep the listing.
  bool watching() const { return watch_ != nullptr; }

 private:
  void list_anew(UtcTime now);
  /// Watches `dir` and the folders below it that a listing enters; false
  /// when the watch cannot cover them.
  bool watch_below(FolderWatch& watch, const std::string& dir, int depth,
                   std::vector<std::string>& linked) const;
  /// Examines the file at `index` again; false when it is no longer a plain
  /// file, which only a listing anew can settle.
  bool examine(std::size_t index, bool& moved);
  /// Sorts the files into the listing; `anew` after a new listing, else
  /// after files were examined again.
  void publish(bool anew);

  std::vector<std::filesystem::path> folders_;
  bool use_watch_;
  std::chrono::seconds full_every_;
  int max_depth_;
  std::unique_ptr<FolderWatch> watch_;
  std::optional<UtcTime> listed_at_;
  /// When the watch could last not be had: it is tried again only as often
  /// as the safety net comes round, as its refusal rarely passes sooner.
  std::optional<UtcTime> refused_at_;
  /// In the order the listing's walk met them.
  std::vector<ListedLog> walk_order_;
  /// Index into walk_order_ by path.
  std::unordered_map<std::string, std::size_t> by_path_;
  /// Walk-order index of each file of the listing, in the listing's order.
  std::vector<std::size_t> sorted_;
  /// Files examined every scan.
  std::vector<std::size_t> polled_;
  ScanKind last_kind_ = ScanKind::FULL;
  LogListing listing_;
};

}  // namespace quarsmith
