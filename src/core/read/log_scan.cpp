#include "core/read/log_scan.h"

#include <algorithm>
#include <cerrno>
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

}  // namespace quarsmith
