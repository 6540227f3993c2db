#include "core/read/log_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "core/read/log_places.h"
#include "utils/text.h"

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

void scan_directory(const fs::path& directory, int depth, int max_depth,
                    std::vector<JsonlFile>& found, std::vector<fs::path>* unreadable) {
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
        const FileIdentity identity = identity_of_status(status);
        found.push_back({path, identity.modified, identity});
      }
    } else if (S_ISDIR(status.st_mode) && !name.starts_with('.')) {
      scan_directory(path, depth + 1, max_depth, found, unreadable);
    }
  }
  if (ec) fail_unless_skippable(ec);
}

}  // namespace

std::vector<JsonlFile> scan_jsonl_files(const fs::path& base_path, int max_depth,
                                        std::vector<fs::path>* unreadable) {
  return scan_jsonl_files(std::vector<fs::path>{base_path}, max_depth, unreadable);
}

std::vector<JsonlFile> scan_jsonl_files(const std::vector<fs::path>& folders, int max_depth,
                                        std::vector<fs::path>* unreadable) {
  std::vector<JsonlFile> found;
  for (const fs::path& folder : folders) scan_directory(folder, 0, max_depth, found, unreadable);
  // Stable, so that equal times keep the folder order, then the scan order.
  std::stable_sort(found.begin(), found.end(),
                   [](const JsonlFile& a, const JsonlFile& b) { return a.modified > b.modified; });
  return found;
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

}  // namespace quarsmith
