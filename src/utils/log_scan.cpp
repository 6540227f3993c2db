#include "utils/log_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "utils/parallel.h"

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

// Something that was listed but is gone (or is a dangling or looping link) by
// the time it is examined: passed over like any other non-file.
bool is_vanished(std::error_code ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         ec == std::errc::too_many_symbolic_link_levels;
}

FileTime modification_time(const struct stat& status) {
#ifdef __APPLE__
  const struct timespec& time = status.st_mtimespec;
#else
  const struct timespec& time = status.st_mtim;
#endif
  return FileTime{static_cast<std::int64_t>(time.tv_sec), static_cast<std::int32_t>(time.tv_nsec)};
}

FileTime status_change_time(const struct stat& status) {
#ifdef __APPLE__
  const struct timespec& time = status.st_ctimespec;
#else
  const struct timespec& time = status.st_ctim;
#endif
  return FileTime{static_cast<std::int64_t>(time.tv_sec), static_cast<std::int32_t>(time.tv_nsec)};
}

// A data directory that cannot be listed would read as one without logs.
[[noreturn]] void throw_unreadable_data_dir(const fs::path& dir, std::error_code ec) {
  throw fs::filesystem_error("Cannot read Claude data directory", dir, ec);
}

// The walk that examines each entry in turn: the rule for what is listed
// and how the walk fails; the quick walk below gives the same or hands over
// to this one.
void scan_directory(const fs::path& directory, int depth, int max_depth,
                    std::vector<ListedLog>& found, std::vector<fs::path>* unreadable) {
  if (depth > max_depth) return;
  // A subdirectory that disappeared after it was listed is no error, and one
  // that cannot be read is passed over, but told; the base directory itself
  // must exist and be readable, or every figure would read as no usage.
  const auto fail_unless_skippable = [&](std::error_code ec) {
    if (depth > 0 && is_permission_error(ec)) {
      if (unreadable != nullptr) unreadable->push_back(directory);
      return;
    }
    if (depth > 0 && is_vanished(ec)) return;
    if (is_permission_error(ec)) throw_unreadable_data_dir(directory, ec);
    throw fs::filesystem_error("cannot list directory", directory, ec);
  };
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
      const std::error_code stat_error(errno, std::generic_category());
      if (is_vanished(stat_error)) continue;
      if (is_permission_error(stat_error)) {
        fail_unless_skippable(stat_error);
        return;
      }
      throw fs::filesystem_error("cannot examine", path, stat_error);
    }
    const std::string name = path.filename().string();
    if (S_ISREG(status.st_mode)) {
      if (has_jsonl_suffix(name)) {
        found.push_back({path.string(), modification_time(status), identity_of_status(status),
                         static_cast<std::uint64_t>(status.st_nlink)});
      }
    } else if (S_ISDIR(status.st_mode) && !name.starts_with('.')) {
      scan_directory(path, depth + 1, max_depth, found, unreadable);
    }
  }
  if (ec) fail_unless_skippable(ec);
}

// The quick walk lists folders with the system's calls and examines each
// entry by its name in the folder, with the folders below each data
// directory walked side by side: a warm status line is little more than this
// walk, and the cores share it. It gives up wherever the walk above would
// meet anything but a plain listing (a refusal, an error, a folder named like
// a log, an entry gone); the walk above then takes over from the start, so
// the list and the failures are always its own.
class QuickWalk {
 public:
  explicit QuickWalk(int max_depth) : max_depth_(max_depth) {}

  // Walks `path`; with `later`, leaves the folders met to it, each with the
  // number of files found before it.
  bool walk(const std::string& path, int depth, std::vector<ListedLog>& found,
            std::vector<std::pair<std::string, std::size_t>>* later) const {
    if (depth > max_depth_) return true;
    DIR* listing = ::opendir(path.c_str());
    if (listing == nullptr) return false;
    const bool walked = walk_listing(listing, path, depth, found, later);
    ::closedir(listing);
    return walked;
  }

 private:
  bool walk_listing(DIR* listing, const std::string& path, int depth, std::vector<ListedLog>& found,
                    std::vector<std::pair<std::string, std::size_t>>* later) const {
    const int descriptor = ::dirfd(listing);
    bool other_examined = false;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (entry == nullptr) return errno == 0;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const bool log = has_jsonl_suffix(name);
      // Nothing but the name is needed of a plain file of another kind; one
      // is examined all the same, since the walk above passes over a folder
      // whose entries cannot be examined.
      if (entry->d_type == DT_REG && !log && std::exchange(other_examined, true)) continue;
      struct stat status {};
      if (::fstatat(descriptor, entry->d_name, &status, 0) != 0) return false;
      std::string child = path;
      if (child.empty() || child.back() != '/') child += '/';
      child += name;
      if (log) {
        if (!S_ISREG(status.st_mode)) return false;
        found.push_back({std::move(child), modification_time(status), identity_of_status(status),
                         static_cast<std::uint64_t>(status.st_nlink)});
      } else if (S_ISDIR(status.st_mode) && !name.starts_with('.')) {
        if (later != nullptr) {
          later->emplace_back(std::move(child), found.size());
        } else if (!walk(child, depth + 1, found, nullptr)) {
          return false;
        }
      }
    }
  }

  int max_depth_;
};

// Threads for `folders` walks: starting one costs about what examining 30
// entries does, and most folders hold tens to hundreds.
constexpr std::size_t kMaxWalkThreads = 8;

std::optional<std::vector<ListedLog>> quick_walk(const std::vector<fs::path>& folders,
                                                 int max_depth) {
  const QuickWalk walk(max_depth);
  std::vector<ListedLog> top;
  std::vector<std::pair<std::string, std::size_t>> below;
  for (const fs::path& folder : folders) {
    if (!walk.walk(folder.string(), 0, top, &below)) return std::nullopt;
  }
  std::vector<std::vector<ListedLog>> found(below.size());
  std::vector<char> walked(below.size(), 0);
  std::atomic<std::size_t> next{0};
  const std::size_t threads = std::min({usable_cores(), below.size(), kMaxWalkThreads});
  parallel_ranges(threads, 1, threads, [&](std::size_t, std::size_t) {
    for (std::size_t i = next++; i < below.size(); i = next++) {
      walked[i] = walk.walk(below[i].first, 1, found[i], nullptr) ? 1 : 0;
    }
  });
  if (std::find(walked.begin(), walked.end(), 0) != walked.end()) return std::nullopt;
  std::vector<ListedLog> all;
  std::size_t total = top.size();
  for (const std::vector<ListedLog>& part : found) total += part.size();
  all.reserve(total);
  std::size_t filed = 0;
  for (std::size_t i = 0; i < below.size(); ++i) {
    const std::size_t before = below[i].second;
    std::move(top.begin() + static_cast<std::ptrdiff_t>(filed),
              top.begin() + static_cast<std::ptrdiff_t>(before), std::back_inserter(all));
    filed = before;
    std::move(found[i].begin(), found[i].end(), std::back_inserter(all));
  }
  std::move(top.begin() + static_cast<std::ptrdiff_t>(filed), top.end(), std::back_inserter(all));
  return all;
}

}  // namespace

FileIdentity identity_of_status(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0)),
                      modification_time(status), status_change_time(status)};
}

bool is_permission_error(std::error_code ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

std::vector<ListedLog> walk_in_turn(const std::vector<fs::path>& folders, int max_depth,
                                    std::vector<fs::path>* unreadable) {
  std::vector<ListedLog> found;
  for (const fs::path& folder : folders) scan_directory(folder, 0, max_depth, found, unreadable);
  return found;
}

std::vector<ListedLog> list_log_files_in_walk_order(const std::vector<fs::path>& folders,
                                                    int max_depth,
                                                    std::vector<fs::path>* unreadable) {
  std::optional<std::vector<ListedLog>> found = quick_walk(folders, max_depth);
  if (!found) found = walk_in_turn(folders, max_depth, unreadable);
  return std::move(*found);
}

void sort_newest_first(std::vector<ListedLog>& files) {
  // Stable, so that equal times keep the folder order, then the scan order.
  std::stable_sort(files.begin(), files.end(),
                   [](const ListedLog& a, const ListedLog& b) { return a.modified > b.modified; });
}

std::vector<ListedLog> list_log_files(const std::vector<fs::path>& folders, int max_depth,
                                      std::vector<fs::path>* unreadable) {
  std::vector<ListedLog> found = list_log_files_in_walk_order(folders, max_depth, unreadable);
  sort_newest_first(found);
  return found;
}

}  // namespace quarsmith
