#include "core/read/watched_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "utils/paths.h"

namespace quarsmith {

namespace fs = std::filesystem;

WatchedLogScan::WatchedLogScan(std::vector<fs::path> folders, bool watch,
                               std::chrono::seconds full_every, int max_depth)
    : folders_(std::move(folders)),
      use_watch_(watch),
      full_every_(full_every),
      max_depth_(max_depth) {}

const LogListing& WatchedLogScan::scan(UtcTime now) {
  const bool due = !listed_at_ || now < *listed_at_ || now - *listed_at_ >= full_every_;
  if (watch_ == nullptr || due) {
    list_anew(now);
    return listing_;
  }
  std::optional<std::vector<FolderChange>> changes = watch_->changes();
  if (!changes) {
    list_anew(now);
    return listing_;
  }
  std::vector<std::size_t> touched = polled_;
  for (const FolderChange& change : *changes) {
    if (!change.content_only) {
      list_anew(now);
      return listing_;
    }
    // Other files' content is no part of the listing.
    if (!has_jsonl_suffix(change.name)) continue;
    const auto found = by_path_.find(child_path(change.folder, change.name));
    if (found == by_path_.end()) {
      list_anew(now);
      return listing_;
    }
    touched.push_back(found->second);
  }
  bool moved = false;
  for (const std::size_t index : touched) {
    if (!examine(index, moved)) {
      list_anew(now);
      return listing_;
    }
  }
  if (moved) publish(false);
  last_kind_ = ScanKind::WATCHED;
  return listing_;
}

void WatchedLogScan::list_anew(UtcTime now) {
  last_kind_ = ScanKind::FULL;
  watch_.reset();
  listed_at_.reset();
  std::unique_ptr<FolderWatch> watch;
  std::vector<std::string> linked;
  const bool retry = !refused_at_ || now < *refused_at_ || now - *refused_at_ >= full_every_;
  if (use_watch_ && retry) {
    watch = std::make_unique<FolderWatch>();
    bool covered = watch->usable();
    for (const fs::path& folder : folders_) {
      if (!covered) break;
      covered = watch_below(*watch, folder.string(), 0, linked);
    }
    if (covered) {
      refused_at_.reset();
    } else {
      watch.reset();
      refused_at_ = now;
    }
  }
  // Listed once the watch is on, so that whatever changes after the listing
  // looked is heard.
  std::vector<fs::path> unreadable;
  walk_order_ = list_log_files_in_walk_order(folders_, max_depth_, &unreadable);
  listing_.unreadable = std::move(unreadable);
  by_path_.clear();
  by_path_.reserve(walk_order_.size());
  polled_.clear();
  std::sort(linked.begin(), linked.end());
  for (std::size_t i = 0; i < walk_order_.size(); ++i) {
    const ListedLog& log = walk_order_[i];
    by_path_.emplace(log.path, i);
    // Written through another name, or behind a link, a file changes
    // without its folder hearing of it.
    if (log.links > 1 || std::binary_search(linked.begin(), linked.end(), log.path)) {
      polled_.push_back(i);
    }
  }
  watch_ = std::move(watch);
  listed_at_ = now;
  publish(true);
}

bool WatchedLogScan::watch_below(FolderWatch& watch, const std::string& dir, int depth,
                                 std::vector<std::string>& linked) const {
  if (depth > max_depth_) return true;
  if (!watch.watch(dir)) {
    // A folder below that cannot be read is passed over by the listing too,
    // and its parent hears when its permissions change.
    return depth > 0 && watch.refused_permission();
  }
  DIR* listing = ::opendir(dir.c_str());
  // Gone since: its parent heard of it.
  if (listing == nullptr) return depth > 0;
  bool covered = true;
  while (covered) {
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = child_path(dir, name);
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat status {};
      if (::lstat(child.c_str(), &status) != 0) continue;
      type = S_ISLNK(status.st_mode) ? DT_LNK : S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
    }
    bool folder = type == DT_DIR;
    if (type == DT_LNK) {
      if (has_jsonl_suffix(name)) linked.push_back(child);
      struct stat status {};
      folder = ::stat(child.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }
    if (folder && !name.starts_with('.')) covered = watch_below(watch, child, depth + 1, linked);
  }
  ::closedir(listing);
  return covered;
}

bool WatchedLogScan::examine(std::size_t index, bool& moved) {
  ListedLog& log = walk_order_[index];
  struct stat status {};
  if (::stat(log.path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const FileIdentity identity = identity_of_status(status);
  const auto links = static_cast<std::uint64_t>(status.st_nlink);
  if (identity == log.identity && links == log.links) return true;
  log.identity = identity;
  log.modified = identity.modified;
  if (links > 1 && log.links <= 1) polled_.push_back(index);
  log.links = links;
  moved = true;
  return true;
}

void WatchedLogScan::publish(bool anew) {
  // The order of list_log_files: newest first, equal times in walk order.
  std::vector<std::size_t> sorted(walk_order_.size());
  std::iota(sorted.begin(), sorted.end(), std::size_t{0});
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
    return walk_order_[a].modified > walk_order_[b].modified;
  });
  std::vector<JsonlFile>& files = listing_.files;
  if (anew) {
    files.clear();
    files.reserve(sorted.size());
    for (const std::size_t i : sorted) {
      const ListedLog& log = walk_order_[i];
      files.push_back({log.path, log.modified, log.identity});
    }
    ++listing_.paths_generation;
  } else {
    // The paths are made once per listing: files that moved carry theirs.
    if (sorted != sorted_) {
      std::vector<JsonlFile> by_walk(files.size());
      for (std::size_t at = 0; at < files.size(); ++at) by_walk[sorted_[at]] = std::move(files[at]);
      for (std::size_t at = 0; at < files.size(); ++at) files[at] = std::move(by_walk[sorted[at]]);
      ++listing_.paths_generation;
    }
    for (std::size_t at = 0; at < files.size(); ++at) {
      const ListedLog& log = walk_order_[sorted[at]];
      files[at].modified = log.modified;
      files[at].identity = log.identity;
    }
  }
  sorted_ = std::move(sorted);
  ++listing_.generation;
}

}  // namespace quarsmith
