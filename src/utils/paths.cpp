#include "utils/paths.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

bool is_permission_error(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

// Errors that mean "nothing usable here" rather than a fault: broken links,
// link chains that loop, entries that vanished while we looked.
bool is_missing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
         error == std::errc::too_many_symbolic_link_levels;
}

struct FoundFile {
  fs::path path;
  fs::file_time_type modified;
};

// Depth-first scan of one directory. Returns normally when a permission error
// ends this directory; other errors throw.
void scan(const fs::path& directory, int depth, int max_depth, std::vector<FoundFile>& found) {
  if (depth > max_depth) return;
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) {
    if (is_permission_error(error)) return;
    throw fs::filesystem_error("cannot list directory", directory, error);
  }
  for (; it != fs::directory_iterator(); it.increment(error)) {
    const fs::directory_entry& entry = *it;
    const fs::file_status status = fs::status(entry.path(), error);  // follows links
    if (error) {
      if (is_permission_error(error)) return;
      if (is_missing(error)) continue;
      throw fs::filesystem_error("cannot examine", entry.path(), error);
    }
    const fs::path name = entry.path().filename();
    if (fs::is_regular_file(status) && name.extension() == ".jsonl") {
      const fs::file_time_type modified = fs::last_write_time(entry.path(), error);
      if (error) {
        if (is_permission_error(error)) return;
        if (is_missing(error)) continue;  // removed since we listed it
        throw fs::filesystem_error("cannot read modification time", entry.path(), error);
      }
      found.push_back({entry.path(), modified});
    } else if (fs::is_directory(status) && !name.string().starts_with(".")) {
      scan(entry.path(), depth + 1, max_depth, found);
    }
  }
  if (error && !is_permission_error(error)) {
    throw fs::filesystem_error("cannot list directory", directory, error);
  }
}

}  // namespace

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
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  throw std::runtime_error("Could not determine the home directory");
}

fs::path find_claude_home(const Environment& env) {
  const fs::path home = home_directory(env);
  std::vector<fs::path> candidates;
  if (const auto custom = env.get("CLAUDE_DATA_PATH"); custom && !custom->empty()) {
    candidates.emplace_back(*custom);
  }
  candidates.push_back(home / ".claude" / "projects");
  candidates.push_back(home / ".local" / "share" / "claude" / "projects");
  candidates.push_back(home / "Library" / "Application Support" / "Claude" / "projects");
  candidates.push_back(fs::path(env.get("APPDATA").value_or("")) / "Claude" / "projects");

  for (const fs::path& candidate : candidates) {
    std::error_code ignored;
    if (fs::is_directory(candidate, ignored)) return candidate;
  }
  std::string searched;
  for (const fs::path& candidate : candidates) {
    if (!searched.empty()) searched += "\n  - ";
    searched += candidate.string();
  }
  throw QuarsmithPathError(fmt::format(
      "🐺 Claude data directory not found!\n\nSearched in:\n  - {}\n\nMake sure claude.ai/code is "
      "installed, or set CLAUDE_DATA_PATH environment variable.",
      searched));
}

fs::path get_quarsmith_config_dir(const Environment& env, OsFamily os) {
  fs::path base;
  switch (os) {
    case OsFamily::LINUX:
      base = env.get("XDG_CONFIG_HOME").value_or((home_directory(env) / ".config").string());
      break;
    case OsFamily::MACOS:
      base = home_directory(env) / "Library" / "Preferences";
      break;
    case OsFamily::WINDOWS:
      base = env.get("APPDATA").value_or((home_directory(env) / "AppData" / "Roaming").string());
      break;
    case OsFamily::OTHER:
      base = home_directory(env) / ".config";
      break;
  }
  const fs::path directory = base / "quarsmith-monitor";
  ensure_directory_exists(directory);
  return directory;
}

void ensure_directory_exists(const fs::path& path) {
  fs::create_directories(path);
}

std::vector<fs::path> find_jsonl_files(const fs::path& base_path, int max_depth) {
  std::vector<FoundFile> found;
  scan(base_path, 0, max_depth, found);
  std::stable_sort(found.begin(), found.end(),
                   [](const FoundFile& a, const FoundFile& b) { return a.modified > b.modified; });
  std::vector<fs::path> paths;
  paths.reserve(found.size());
  for (FoundFile& file : found) paths.push_back(std::move(file.path));
  return paths;
}

}  // namespace quarsmith
