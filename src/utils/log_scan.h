#pragma once

// The walk below the log folders that scan_jsonl_files sorts (core/read/log_scan.h
// says what it lists and how it fails), and what that walk and the rest of
// utils/paths share about a file's status.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "utils/paths.h"

namespace quarsmith {

/// Which file `status` describes, its size and its two change times.
FileIdentity identity_of_status(const struct stat& status);

/// `name` in the folder `dir`, as the walks spell the paths they list: one
/// slash between them, whether or not `dir` ends with one.
std::string child_path(std::string_view dir, std::string_view name);

/// A refusal of the file system (no permission).
bool is_permission_error(std::error_code ec);

/// A log file as a listing found it, its path as plain text: a warm run
/// compares thousands of them with what it remembers and opens none.
struct ListedLog {
  std::string path;
  FileTime modified;
  FileIdentity identity;
  /// Names the file has: one that is written through another name changes
  /// without its folder hearing of it.
  std::uint64_t links = 1;
};

/// What scan_jsonl_files lists, in its order, with its failures. The
/// entries of each folder are examined in slices on several threads.
std::vector<ListedLog> list_log_files(const std::vector<std::filesystem::path>& folders,
                                      int max_depth,
                                      std::vector<std::filesystem::path>* unreadable);

/// The same list before it is sorted: in the order the walk met the files.
std::vector<ListedLog> list_log_files_in_walk_order(
    const std::vector<std::filesystem::path>& folders, int max_depth,
    std::vector<std::filesystem::path>* unreadable);

/// Sorts a list in walk order as list_log_files does.
void sort_newest_first(std::vector<ListedLog>& files);

/// The same list, unsorted, from the walk that examines every entry in turn
/// and enters each folder where it meets it: the rule list_log_files keeps
/// (and falls back on).
std::vector<ListedLog> walk_in_turn(const std::vector<std::filesystem::path>& folders,
                                    int max_depth, std::vector<std::filesystem::path>* unreadable);

}  // namespace quarsmith
