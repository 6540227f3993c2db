#pragma once

// The scan of the log folders: every log file below them with what tells its
// state apart, newest first, and the footer's count of log names, which
// keeps a rule of its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utils/paths.h"

namespace quarsmith {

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

/// The paths of scan_jsonl_files, in the same order.
std::vector<std::filesystem::path> find_jsonl_files(const std::filesystem::path& base_path,
                                                    int max_depth = 5);

/// Number of directory entries of any kind below `dir`, at any depth, whose
/// name ends with ".jsonl" (hidden ones included; links to directories are not
/// followed; unreadable directories are skipped). Case-insensitive only when
/// `ignore_case`, as on Windows.
std::int64_t count_jsonl_names(const std::filesystem::path& dir, bool ignore_case);

/// count_jsonl_names kept from one call to the next: a directory whose
/// identity and change times are as when it was last listed, and were
/// already some seconds old then, gives its remembered count of names and
/// its remembered subdirectories without being listed again. Anything
/// unusual (a folder that is a link, a listing that fails) is counted by
/// count_jsonl_names itself.
class JsonlNameCounter {
 public:
  /// `settled_for`: how old a directory's times must be when it is listed
  /// for the listing to be kept; the file system's clock is coarse, so a
  /// change in the same tick as the listing would leave the times as they
  /// were.
  explicit JsonlNameCounter(std::chrono::nanoseconds settled_for = std::chrono::seconds(2))
      : settled_for_(settled_for) {}

  /// The sum of count_jsonl_names over `folders`.
  std::int64_t count(const std::vector<std::filesystem::path>& folders, bool ignore_case);

 private:
  struct Listing {
    FileIdentity identity;
    std::int64_t names = 0;
    std::vector<std::filesystem::path> subdirs;
  };

  std::optional<std::int64_t> count_below(const std::filesystem::path& dir, bool ignore_case,
                                          std::unordered_map<std::string, Listing>& kept);

  std::chrono::nanoseconds settled_for_;
  std::unordered_map<std::string, Listing> listings_;
  bool ignore_case_ = false;
};

}  // namespace quarsmith
