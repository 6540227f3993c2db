#include "core/read/log_scan.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/read/log_places.h"
#include "utils/log_scan.h"
#include "utils/text.h"

namespace quarsmith {

namespace fs = std::filesystem;

std::vector<JsonlFile> scan_jsonl_files(const fs::path& base_path, int max_depth,
                                        std::vector<fs::path>* unreadable) {
  return scan_jsonl_files(std::vector<fs::path>{base_path}, max_depth, unreadable);
}

std::vector<JsonlFile> scan_jsonl_files(const std::vector<fs::path>& folders, int max_depth,
                                        std::vector<fs::path>* unreadable) {
  std::vector<ListedLog> listed = list_log_files(folders, max_depth, unreadable);
  std::vector<JsonlFile> found;
  found.reserve(listed.size());
  for (ListedLog& log : listed) found.push_back({std::move(log.path), log.modified, log.identity});
  return found;
}

std::vector<fs::path> find_jsonl_files(const fs::path& base_path, int max_depth) {
  std::vector<fs::path> paths;
  for (JsonlFile& file : scan_jsonl_files(base_path, max_depth)) {
    paths.push_back(std::move(file.path));
  }
  return paths;
}

std::int64_t count_jsonl_names(const std::filesystem::path& dir, bool ignore_case) {
  namespace fs = std::filesystem;
  std::int64_t count = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    if (ignore_case) name = ascii_lower(name);
    if (name.ends_with(".jsonl")) ++count;
  }
  return count;
}

namespace {

bool settled_before(const FileIdentity& identity, std::chrono::system_clock::time_point limit) {
  const auto since_epoch = limit.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const FileTime time{
      seconds.count(),
      static_cast<std::int32_t>(std::chrono::nanoseconds(since_epoch - seconds).count())};
  return identity.modified < time && identity.changed < time;
}

}  // namespace

std::int64_t JsonlNameCounter::count(const std::vector<std::filesystem::path>& folders,
                                     bool ignore_case) {
  if (ignore_case != ignore_case_) listings_.clear();
  ignore_case_ = ignore_case;
  std::unordered_map<std::string, Listing> kept;
  std::int64_t total = 0;
  for (const std::filesystem::path& folder : folders) {
    std::error_code error;
    // A link is followed at the top, and its own times tell nothing of what
    // it names.
    std::optional<std::int64_t> counted;
    if (!std::filesystem::is_symlink(folder, error) && !error) {
      counted = count_below(folder, ignore_case, kept);
    }
    total += counted ? *counted : count_jsonl_names(folder, ignore_case);
  }
  // Directories no longer met are forgotten.
  listings_ = std::move(kept);
  return total;
}

std::optional<std::int64_t> JsonlNameCounter::count_below(
    const std::filesystem::path& dir, bool ignore_case,
    std::unordered_map<std::string, Listing>& kept) {
  namespace fs = std::filesystem;
  const std::optional<FileIdentity> identity = identity_of_path(dir);
  if (!identity) return std::nullopt;
  Listing listing;
  const auto known = listings_.find(dir.string());
  if (known != listings_.end() && known->second.identity == *identity) {
    listing = std::move(known->second);
  } else {
    const auto limit =
        std::chrono::system_clock::now() -
        std::chrono::duration_cast<std::chrono::system_clock::duration>(settled_for_);
    std::error_code error;
    fs::directory_iterator it(dir, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      std::string name = it->path().filename().string();
      if (ignore_case) name = ascii_lower(name);
      if (name.ends_with(".jsonl")) ++listing.names;
      if (it->is_symlink(error) || error) continue;
      if (it->is_directory(error)) listing.subdirs.push_back(it->path());
    }
    // Unreadable directories and lost races are left to the plain count.
    if (error) return std::nullopt;
    listing.identity = *identity;
    if (!settled_before(*identity, limit)) listing.identity.changed = FileTime{-1, 0};
  }
  std::int64_t total = listing.names;
  for (const fs::path& subdir : listing.subdirs) {
    const std::optional<std::int64_t> below = count_below(subdir, ignore_case, kept);
    if (!below) return std::nullopt;
    total += *below;
  }
  kept.insert_or_assign(dir.string(), std::move(listing));
  return total;
}

}  // namespace quarsmith
