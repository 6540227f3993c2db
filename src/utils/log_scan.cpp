#include "utils/log_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "utils/parallel.h"
#include "utils/prefault.h"
#include "utils/spread_thread.h"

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
// entry by its name in the folder: a warm status line is little more than
// this walk, so the cores share it. Examining an entry (a stat) costs far
// more than listing it, and a heavy user's project folder holds hundreds of
// logs: a folder's entries are examined in slices that any thread takes, so
// that a few large folders spread over all the threads. It gives up
// wherever the walk above would meet anything but a plain listing (a
// refusal, an error, a folder named like a log, an entry gone); the walk
// above then takes over from the start, so the list and the failures are
// always its own.
class QuickWalk {
 public:
  explicit QuickWalk(int max_depth) : max_depth_(max_depth) {}
  QuickWalk(const QuickWalk&) = delete;
  QuickWalk& operator=(const QuickWalk&) = delete;
  ~QuickWalk() {
    for (const std::unique_ptr<Folder>& folder : folders_) {
      if (folder->listing != nullptr) ::closedir(folder->listing);
    }
  }

  // Every log below `folders` in the order of a walk that enters each folder
  // where it meets it, still held by the walk; nothing when the walk gave
  // up.
  std::optional<std::vector<ListedLog*>> run(const std::vector<fs::path>& folders) {
    std::vector<Folder*> top;
    if (max_depth_ < 0) return std::vector<ListedLog*>{};
    for (const fs::path& path : folders) {
      Folder* folder = add_folder(path.string(), 0);
      top.push_back(folder);
      push({folder, nullptr});
    }
    work();
    // After a failure threads may still be busy, and start others.
    for (;;) {
      std::optional<SpreadThread> thread;
      {
        const std::lock_guard lock(mutex_);
        if (threads_.empty()) break;
        thread.emplace(std::move(threads_.back()));
        threads_.pop_back();
      }
      thread->join();
    }
    if (failed_) return std::nullopt;
    std::vector<ListedLog*> found;
    found.reserve(logs_);
    for (Folder* folder : top) gather(*folder, found);
    return found;
  }

 private:
  struct Folder;

  // One entry of a listing, and what examining it found.
  struct Entry {
    std::uint32_t name = 0;  // where its name starts in its slice's `names`
    // The log it is in its slice's `found`, when it is one.
    std::uint32_t found = kNotFound;
    bool log = false;
    bool examine = true;
    Folder* below = nullptr;  // a folder to enter
  };
  static constexpr std::uint32_t kNotFound = ~std::uint32_t{0};

  // Entries of a folder examined together, in listing order. The logs found
  // lie apart from the entries, which keeps the entries small: fresh memory
  // costs a fault a page.
  struct Slice {
    std::string names;  // each ended by a zero byte
    std::vector<Entry> entries;
    std::vector<ListedLog> found;
  };

  struct Folder {
    std::string path;
    int depth = 0;
    DIR* listing = nullptr;  // open while its entries are examined
    // Grown while its first slices are examined: a deque keeps them where
    // they are.
    std::deque<Slice> slices;
    // The listing and the slices not yet examined.
    std::atomic<std::size_t> tasks_left{1};
  };

  // Listing a folder (`slice` null), or examining one of its slices.
  struct Task {
    Folder* folder;
    Slice* slice;
  };

  // Entries a thread examines at a time: some tenths of a millisecond of
  // stats, so that a folder of hundreds spreads over several threads. A
  // slice is handed out as soon as it is listed: listing a large folder
  // takes about as long as examining a few slices of it.
  static constexpr std::size_t kSlice = 128;
  // The bytes of a log's name: a session's id and the suffix.
  static constexpr std::size_t kTypicalName = 48;
  // Starting a thread costs about what examining 30 entries does; past
  // eight, on a busy machine, the threads wait for cores and for the
  // process's memory map (each maps a stack and an allocation arena) more
  // than they add.
  static constexpr std::size_t kMaxThreads = 8;

  Folder* add_folder(std::string path, int depth) {
    auto folder = std::make_unique<Folder>();
    folder->path = std::move(path);
    folder->depth = depth;
    const std::lock_guard lock(mutex_);
    folders_.push_back(std::move(folder));
    return folders_.back().get();
  }

  // Queues `task`, with one more thread when every thread is busy. The
  // thread is started outside the lock, which the others need meanwhile.
  void push(const Task& task) {
    {
      const std::lock_guard lock(mutex_);
      if (failed_) return;
      queue_.push_back(task);
      wake_.notify_one();
      if (queue_.size() <= idle_ || started_ + 1 >= max_threads_) return;
      ++started_;
    }
    try {
      SpreadThread thread([this] { work(); });
      const std::lock_guard lock(mutex_);
      threads_.push_back(std::move(thread));
    } catch (const std::system_error&) {
      const std::lock_guard lock(mutex_);
      max_threads_ = --started_ + 1;  // the threads there are will do
    }
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (failed_) break;
      if (!queue_.empty()) {
        const Task task = queue_.front();
        queue_.pop_front();
        ++busy_;
        lock.unlock();
        bool done = false;
        try {
          done =
              task.slice == nullptr ? list(*task.folder) : examine_slice(*task.folder, *task.slice);
        } catch (...) {
          // Out of memory or the like: the walk in turn says what it is.
        }
        lock.lock();
        --busy_;
        if (!done) failed_ = true;
        continue;
      }
      if (busy_ == 0) break;
      ++idle_;
      wake_.wait(lock);
      --idle_;
    }
    wake_.notify_all();
  }

  bool list(Folder& folder) {
    folder.listing = ::opendir(folder.path.c_str());
    if (folder.listing == nullptr) return false;
    bool other_examined = false;
    Slice* slice = &new_slice(folder);
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(folder.listing);
      if (entry == nullptr) {
        if (errno != 0) return false;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (slice->entries.size() == kSlice) {
        hand_out(folder, *slice);
        slice = &new_slice(folder);
      }
      Entry listed;
      listed.name = static_cast<std::uint32_t>(slice->names.size());
      listed.log = has_jsonl_suffix(name);
      // Nothing but the name is needed of a plain file of another kind; one
      // is examined all the same, since the walk above passes over a folder
      // whose entries cannot be examined.
      listed.examine =
          !(entry->d_type == DT_REG && !listed.log && std::exchange(other_examined, true));
      slice->names.append(name);
      slice->names.push_back('\0');
      slice->entries.push_back(listed);
    }
    // The last slice is this thread's own, through the listing's handle.
    return examine(folder, ::dirfd(folder.listing), *slice);
  }

  // Sized once for a whole slice: grown by doubling, each would touch twice
  // the memory, and fresh memory costs a fault a page.
  static Slice& new_slice(Folder& folder) {
    Slice& slice = folder.slices.emplace_back();
    slice.entries.reserve(kSlice);
    slice.names.reserve(kSlice * kTypicalName);
    return slice;
  }

  void hand_out(Folder& folder, Slice& slice) {
    ++folder.tasks_left;
    push({&folder, &slice});
  }

  // A slice of its own opens the folder anew (through the listing, so it is
  // the same folder): threads that share one open folder contend for it on
  // every stat.
  bool examine_slice(Folder& folder, Slice& slice) {
    const int descriptor =
        ::openat(::dirfd(folder.listing), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool examined = examine(folder, descriptor, slice);
    ::close(descriptor);
    return examined;
  }

  bool examine(Folder& folder, int descriptor, Slice& slice) {
    std::size_t logs = 0;
    slice.found.reserve(static_cast<std::size_t>(std::count_if(
        slice.entries.begin(), slice.entries.end(), [](const Entry& entry) { return entry.log; })));
    for (Entry& entry : slice.entries) {
      if (!entry.examine) continue;
      const char* name = slice.names.c_str() + entry.name;
      struct stat status {};
      if (::fstatat(descriptor, name, &status, 0) != 0) return false;
      const std::string_view base = name;
      if (!entry.log && !(S_ISDIR(status.st_mode) && !base.starts_with('.'))) continue;
      std::string child = child_path(folder.path, base);
      if (entry.log) {
        if (!S_ISREG(status.st_mode)) return false;
        entry.found = static_cast<std::uint32_t>(slice.found.size());
        slice.found.push_back(ListedLog{std::move(child), modification_time(status),
                                        identity_of_status(status),
                                        static_cast<std::uint64_t>(status.st_nlink)});
        ++logs;
      } else if (folder.depth + 1 <= max_depth_) {
        entry.below = add_folder(std::move(child), folder.depth + 1);
        push({entry.below, nullptr});
      }
    }
    {
      const std::lock_guard lock(mutex_);
      logs_ += logs;
    }
    // The last task done closes the folder.
    if (--folder.tasks_left == 0) {
      ::closedir(std::exchange(folder.listing, nullptr));
    }
    return true;
  }

  static void gather(Folder& folder, std::vector<ListedLog*>& found) {
    for (Slice& slice : folder.slices) {
      for (Entry& entry : slice.entries) {
        if (entry.found != kNotFound) found.push_back(&slice.found[entry.found]);
        if (entry.below != nullptr) gather(*entry.below, found);
      }
    }
  }

  int max_depth_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::vector<std::unique_ptr<Folder>> folders_;
  std::vector<SpreadThread> threads_;
  std::size_t max_threads_ = std::min(usable_cores(), kMaxThreads);
  std::size_t started_ = 0;
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;
  std::size_t logs_ = 0;
  bool failed_ = false;
};

}  // namespace

FileIdentity identity_of_status(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0)),
                      modification_time(status), status_change_time(status)};
}

std::string child_path(std::string_view dir, std::string_view name) {
  std::string child;
  child.reserve(dir.size() + 1 + name.size());
  child = dir;
  if (child.empty() || child.back() != '/') child += '/';
  child += name;
  return child;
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

namespace {

// A file's place in the walk and a key that sorts it newest first.
struct Place {
  std::uint64_t key;
  std::uint32_t walked;
};

// The places newest first by a sort that compares: for times too far apart
// for one key.
void sort_by_comparing(const std::vector<ListedLog>& files, std::vector<Place>& order) {
  std::sort(order.begin(), order.end(), [&](const Place& a, const Place& b) {
    const FileTime& first = files[a.walked].modified;
    const FileTime& second = files[b.walked].modified;
    if (first != second) return first > second;
    return a.walked < b.walked;
  });
}

// The places sorted by key a byte at a time, lowest byte first; each pass
// keeps the order of equal bytes, so equal keys keep the walk's order. A
// comparing sort mispredicts about every other comparison of thousands of
// unrelated times, which cost more than the whole listing after it.
void sort_by_key(std::vector<Place>& order) {
  constexpr std::size_t kDigits = sizeof(std::uint64_t);
  std::vector<std::array<std::uint32_t, 256>> counts(kDigits);
  for (const Place& place : order) {
    for (std::size_t digit = 0; digit < kDigits; ++digit) {
      ++counts[digit][(place.key >> (8 * digit)) & 0xff];
    }
  }
  std::vector<Place> other(order.size());
  for (std::size_t digit = 0; digit < kDigits; ++digit) {
    std::array<std::uint32_t, 256>& count = counts[digit];
    // A byte all keys share moves nothing.
    if (std::find(count.begin(), count.end(), order.size()) != count.end()) continue;
    std::uint32_t start = 0;
    for (std::uint32_t& bucket : count) start += std::exchange(bucket, start);
    for (const Place& place : order) other[count[(place.key >> (8 * digit)) & 0xff]++] = place;
    order.swap(other);
  }
}

// The places of `files` (in walk order) newest first, the place in the walk
// breaking ties, so that equal times keep the folder order, then the scan
// order.
std::vector<std::uint32_t> newest_first_order(const std::vector<ListedLog>& files) {
  constexpr std::int64_t kNanoseconds = 1'000'000'000;
  // The nanoseconds between any two times fit one key within 580 years.
  constexpr std::int64_t kWidestSpan = 18'000'000'000;
  const std::int64_t first = files.empty() ? 0 : files.front().modified.seconds;
  std::int64_t newest = first;
  std::int64_t oldest = first;
  bool keyed = true;
  for (const ListedLog& file : files) {
    const FileTime& time = file.modified;
    newest = std::max(newest, time.seconds);
    oldest = std::min(oldest, time.seconds);
    keyed = keyed && time.nanoseconds >= 0 && time.nanoseconds < kNanoseconds;
  }
  // Differences taken without a sign, which cannot overflow.
  const auto behind = [&](std::int64_t seconds) {
    return static_cast<std::uint64_t>(newest) - static_cast<std::uint64_t>(seconds);
  };
  keyed = keyed && behind(oldest) < static_cast<std::uint64_t>(kWidestSpan);
  std::vector<Place> order;
  order.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileTime& time = files[i].modified;
    const std::uint64_t key =
        keyed ? behind(time.seconds) * kNanoseconds +
                    static_cast<std::uint64_t>(kNanoseconds - 1 - time.nanoseconds)
              : 0;
    order.push_back({key, static_cast<std::uint32_t>(i)});
  }
  if (keyed) {
    sort_by_key(order);
  } else {
    sort_by_comparing(files, order);
  }
  std::vector<std::uint32_t> places;
  places.reserve(order.size());
  for (const Place& place : order) places.push_back(place.walked);
  return places;
}

// The logs of a walk (pointers into it, in walk order) moved out of it in
// that order. The threads that examined them left them in their own caches:
// read in order, they stream in; in time order each would be a wait.
std::vector<ListedLog> moved_out(const std::vector<ListedLog*>& found) {
  std::vector<ListedLog> logs;
  logs.reserve(found.size());
  // The walk's threads have ended: none waits for the memory map.
  prefault_for_writing(logs.data(), found.size() * sizeof(ListedLog));
  for (ListedLog* log : found) logs.push_back(std::move(*log));
  return logs;
}

std::vector<ListedLog> listed(const std::vector<fs::path>& folders, int max_depth,
                              std::vector<fs::path>* unreadable, bool newest_first) {
  QuickWalk walk(max_depth);
  if (std::optional<std::vector<ListedLog*>> found = walk.run(folders)) {
    std::vector<ListedLog> logs = moved_out(*found);
    if (newest_first) sort_newest_first(logs);
    return logs;
  }
  std::vector<ListedLog> in_turn = walk_in_turn(folders, max_depth, unreadable);
  if (newest_first) sort_newest_first(in_turn);
  return in_turn;
}

}  // namespace

std::vector<ListedLog> list_log_files_in_walk_order(const std::vector<fs::path>& folders,
                                                    int max_depth,
                                                    std::vector<fs::path>* unreadable) {
  return listed(folders, max_depth, unreadable, false);
}

void sort_newest_first(std::vector<ListedLog>& files) {
  // Each cycle of the order is followed once, so that every log moves once.
  const std::vector<std::uint32_t> order = newest_first_order(files);
  std::vector<bool> placed(files.size(), false);
  for (std::size_t start = 0; start < files.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    ListedLog first = std::move(files[start]);
    std::size_t at = start;
    for (;;) {
      placed[at] = true;
      const std::size_t from = order[at];
      if (from == start) {
        files[at] = std::move(first);
        break;
      }
      files[at] = std::move(files[from]);
      at = from;
    }
  }
}

std::vector<ListedLog> list_log_files(const std::vector<fs::path>& folders, int max_depth,
                                      std::vector<fs::path>* unreadable) {
  // The logs move out of the walk in its order, then into time order where
  // they are.
  return listed(folders, max_depth, unreadable, true);
}

}  // namespace quarsmith
