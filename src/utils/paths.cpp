#include "utils/paths.h"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <exception>
#include <iterator>
#include <system_error>
#include <utility>

#include "utils/parallel.h"
#include "utils/text.h"

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

bool is_permission_error(std::error_code ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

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

FileIdentity identity_of(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0)),
                      modification_time(status), status_change_time(status)};
}

// A data directory that cannot be listed would read as one without logs.
[[noreturn]] void throw_unreadable_data_dir(const fs::path& dir, std::error_code ec) {
  throw fs::filesystem_error("Cannot read Claude data directory", dir, ec);
}

// A folder below a data directory, scanned on its own thread and filed where
// the walk met it: after the first `files` files and the first `skipped`
// unreadable folders the walk had found by then.
struct FolderTask {
  fs::path folder;
  std::size_t files = 0;
  std::size_t skipped = 0;
  std::vector<JsonlFile> found;
  std::vector<fs::path> unreadable;
  std::exception_ptr failure;
};

// With `tasks`, the folders met are left to them rather than entered.
void scan_directory(const fs::path& directory, int depth, int max_depth,
                    std::vector<JsonlFile>& found, std::vector<fs::path>* unreadable,
                    std::vector<FolderTask>* tasks) {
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
        found.push_back({path, modification_time(status), identity_of(status)});
      }
    } else if (S_ISDIR(status.st_mode) && !name.starts_with('.')) {
      if (tasks != nullptr && depth + 1 <= max_depth) {
        FolderTask& task = tasks->emplace_back();
        task.folder = path;
        task.files = found.size();
        task.skipped = unreadable != nullptr ? unreadable->size() : 0;
      } else {
        scan_directory(path, depth + 1, max_depth, found, unreadable, nullptr);
      }
    }
  }
  if (ec) fail_unless_skippable(ec);
}

// The list of the walk that enters each folder in turn, with the folders
// below each data directory scanned side by side: a warm status line takes
// little more than the status of every log file, which the cores share.
// Failures come out as that walk's would: the first on its way.
std::vector<JsonlFile> scan_folders(const std::vector<fs::path>& folders, int max_depth,
                                    std::vector<fs::path>* unreadable) {
  std::vector<JsonlFile> top;
  std::vector<fs::path> top_skipped;
  std::vector<fs::path>* skipped = unreadable != nullptr ? &top_skipped : nullptr;
  std::vector<FolderTask> tasks;
  std::exception_ptr top_failure;
  try {
    for (const fs::path& folder : folders) scan_directory(folder, 0, max_depth, top, skipped, &tasks);
  } catch (...) {
    top_failure = std::current_exception();
  }
  std::atomic<std::size_t> next{0};
  parallel_ranges(usable_cores(), 1, std::min(usable_cores(), tasks.size()),
                  [&](std::size_t, std::size_t) {
                    for (std::size_t i = next++; i < tasks.size(); i = next++) {
                      FolderTask& task = tasks[i];
                      try {
                        scan_directory(task.folder, 1, max_depth, task.found,
                                       skipped != nullptr ? &task.unreadable : nullptr, nullptr);
                      } catch (...) {
                        task.failure = std::current_exception();
                      }
                    }
                  });
  std::vector<JsonlFile> found;
  std::size_t total = top.size();
  for (const FolderTask& task : tasks) total += task.found.size();
  found.reserve(total);
  std::size_t filed = 0, filed_skipped = 0;
  for (FolderTask& task : tasks) {
    if (task.failure) std::rethrow_exception(task.failure);
    std::move(top.begin() + static_cast<std::ptrdiff_t>(filed),
              top.begin() + static_cast<std::ptrdiff_t>(task.files), std::back_inserter(found));
    filed = task.files;
    std::move(task.found.begin(), task.found.end(), std::back_inserter(found));
    if (unreadable != nullptr) {
      unreadable->insert(unreadable->end(),
                         top_skipped.begin() + static_cast<std::ptrdiff_t>(filed_skipped),
                         top_skipped.begin() + static_cast<std::ptrdiff_t>(task.skipped));
      filed_skipped = task.skipped;
      unreadable->insert(unreadable->end(), task.unreadable.begin(), task.unreadable.end());
    }
  }
  if (top_failure) std::rethrow_exception(top_failure);
  std::move(top.begin() + static_cast<std::ptrdiff_t>(filed), top.end(), std::back_inserter(found));
  if (unreadable != nullptr) {
    unreadable->insert(unreadable->end(),
                       top_skipped.begin() + static_cast<std::ptrdiff_t>(filed_skipped),
                       top_skipped.end());
  }
  return found;
}

}  // namespace

FileIdentity identity_of_descriptor(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) throw std::system_error(errno, std::generic_category());
  return identity_of(status);
}

std::optional<FileIdentity> identity_of_path(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return identity_of(status);
}

bool FileTime::before(UtcTime time) const {
  using namespace std::chrono;
  const auto whole = floor<std::chrono::seconds>(time);
  const auto micros = duration_cast<Microseconds>(time - whole).count();
  const FileTime bound{whole.time_since_epoch().count(), static_cast<std::int32_t>(micros * 1000)};
  return *this < bound;
}

OsFamily current_os_family() {
#if defined(_WIN32)
  return OsFamily::WINDOWS;
#elif defined(__APPLE__)
  return OsFamily::MACOS;
#elif defined(__linux__)
  return OsFamily::LINUX;
#else
  return OsFamily::OTHER;
#endif
}

fs::path home_directory(const Environment& env) {
  if (const auto home = env.get("HOME"); home && !home->empty()) return *home;
  std::vector<char> buffer(16384);
  struct passwd record {};
  struct passwd* result = nullptr;
  if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &result) == 0 &&
      result != nullptr && result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
    return result->pw_dir;
  }
  throw std::runtime_error("Could not determine home directory.");
}

namespace {

std::string_view trim_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Where the assistant keeps its transcripts, as groups tried in turn: a
// folder named outright, then the accounts its own variable names, then the
// places its releases have written to. Only the first group with a folder
// is read, so naming folders never mixes them with the defaults.
std::vector<std::vector<fs::path>> candidate_groups(const Environment& env) {
  std::vector<std::vector<fs::path>> groups(3);
  if (const auto custom = env.get("CLAUDE_DATA_PATH"); custom && !custom->empty()) {
    groups[0].emplace_back(*custom);
  }
  const std::string accounts = env.get("CLAUDE_CONFIG_DIR").value_or("");
  for (std::size_t start = 0; start <= accounts.size();) {
    std::size_t comma = accounts.find(',', start);
    if (comma == std::string::npos) comma = accounts.size();
    const std::string_view item =
        trim_blanks(std::string_view(accounts).substr(start, comma - start));
    if (!item.empty()) groups[1].push_back(fs::path(item) / "projects");
    start = comma + 1;
  }
  const fs::path home = home_directory(env);
  const std::optional<std::string> xdg_config = env.get("XDG_CONFIG_HOME");
  const fs::path config_home =
      xdg_config && !xdg_config->empty() ? fs::path(*xdg_config) : home / ".config";
  groups[2] = {home / ".claude" / "projects", config_home / "claude" / "projects",
               home / ".local" / "share" / "claude" / "projects",
               home / "Library" / "Application Support" / "Claude" / "projects",
               fs::path(env.get("APPDATA").value_or("")) / "Claude" / "projects"};
  return groups;
}

// Which directory a candidate is, links followed; nothing when it is none.
std::optional<std::pair<dev_t, ino_t>> directory_identity(const fs::path& probe) {
  struct stat status {};
  if (::stat(probe.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  return std::pair{status.st_dev, status.st_ino};
}

}  // namespace

std::vector<fs::path> claude_home_candidates(const Environment& env) {
  std::vector<fs::path> candidates;
  for (std::vector<fs::path>& group : candidate_groups(env)) {
    std::move(group.begin(), group.end(), std::back_inserter(candidates));
  }
  return candidates;
}

std::vector<fs::path> find_claude_home(const Environment& env, const fs::path& working_dir) {
  const std::vector<std::vector<fs::path>> groups = candidate_groups(env);
  for (const std::vector<fs::path>& group : groups) {
    std::vector<fs::path> found;
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (const fs::path& candidate : group) {
      const fs::path probe =
          working_dir.empty() || candidate.is_absolute() ? candidate : working_dir / candidate;
      const auto identity = directory_identity(probe);
      // One folder reached twice, by a link or by naming it twice, is read once.
      if (!identity || std::find(seen.begin(), seen.end(), *identity) != seen.end()) continue;
      seen.push_back(*identity);
      found.push_back(candidate);
    }
    if (!found.empty()) return found;
  }
  std::string message = "🐺 Claude data directory not found!\n\nSearched in:\n  - ";
  bool first = true;
  for (const std::vector<fs::path>& group : groups) {
    for (const fs::path& candidate : group) {
      if (!std::exchange(first, false)) message += "\n  - ";
      message += candidate.string();
    }
  }
  message +=
      "\n\nMake sure claude.ai/code is installed, or set CLAUDE_DATA_PATH environment variable.";
  throw QuarsmithPathError(message);
}

std::optional<std::string> passed_over_data_path(const Environment& env,
                                                 const std::vector<fs::path>& used) {
  const auto custom = env.get("CLAUDE_DATA_PATH");
  if (!custom || custom->empty() || (!used.empty() && fs::path(*custom) == used.front())) {
    return std::nullopt;
  }
  std::string folders;
  for (const fs::path& folder : used) {
    if (!folders.empty()) folders += ", ";
    folders += show_control_characters(folder.string(), LineBreaks::SHOW);
  }
  return fmt::format("⚠️  CLAUDE_DATA_PATH {} is not a directory; using {} instead",
                     show_control_characters(*custom, LineBreaks::SHOW), folders);
}

fs::path quarsmith_config_dir_for(const Environment& env, OsFamily os) {
  fs::path base;
  switch (os) {
    case OsFamily::LINUX:
      if (const auto xdg = env.get("XDG_CONFIG_HOME")) {
        base = *xdg;
      } else {
        base = home_directory(env) / ".config";
      }
      break;
    case OsFamily::MACOS:
      base = home_directory(env) / "Library" / "Preferences";
      break;
    case OsFamily::WINDOWS:
      if (const auto appdata = env.get("APPDATA")) {
        base = *appdata;
      } else {
        base = home_directory(env) / "AppData" / "Roaming";
      }
      break;
    case OsFamily::OTHER:
      base = home_directory(env) / ".config";
      break;
  }
  return base / "quarsmith-monitor";
}

fs::path get_quarsmith_config_dir(const Environment& env, OsFamily os) {
  fs::path directory = quarsmith_config_dir_for(env, os);
  ensure_directory_exists(directory);
  return directory;
}

void ensure_directory_exists(const fs::path& path) {
  fs::create_directories(path);
  // create_directories accepts an existing non-directory silently on some
  // library versions; a file in the way must be an error.
  if (!fs::is_directory(path)) {
    throw fs::filesystem_error("cannot create directory", path,
                               std::make_error_code(std::errc::file_exists));
  }
}

std::vector<JsonlFile> scan_jsonl_files(const fs::path& base_path, int max_depth,
                                        std::vector<fs::path>* unreadable) {
  return scan_jsonl_files(std::vector<fs::path>{base_path}, max_depth, unreadable);
}

std::vector<JsonlFile> scan_jsonl_files(const std::vector<fs::path>& folders, int max_depth,
                                        std::vector<fs::path>* unreadable) {
  std::vector<JsonlFile> found = scan_folders(folders, max_depth, unreadable);
  // Stable, so that equal times keep the folder order, then the scan order.
  std::stable_sort(found.begin(), found.end(),
                   [](const JsonlFile& a, const JsonlFile& b) { return a.modified > b.modified; });
  return found;
}

void check_claude_home_readable(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    std::error_code ec;
    const fs::directory_iterator probe(folder, ec);
    if (ec && is_permission_error(ec)) throw_unreadable_data_dir(folder, ec);
  }
}

std::vector<fs::path> find_jsonl_files(const fs::path& base_path, int max_depth) {
  std::vector<fs::path> paths;
  for (JsonlFile& file : scan_jsonl_files(base_path, max_depth)) {
    paths.push_back(std::move(file.path));
  }
  return paths;
}

bool has_jsonl_suffix(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  return name.substr(dot) == ".jsonl";
}

}  // namespace quarsmith
