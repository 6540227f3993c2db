#pragma once

// What the fuzz targets share: checks that stop the run on a fault.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/read/log_line.h"

namespace quarsmith::fuzz {

/// Stops the run with `what` when `condition` does not hold; the fuzzer then
/// keeps the input that did it.
inline void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

/// A folder of its own under the system's temporary directory, named from
/// `prefix`, for a whole fuzzing run: made at once, removed with everything in
/// it when the fuzzer exits.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    require(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Lines as the log format ends them (line feed, carriage return and line
/// feed, lone carriage return), written plainly as a reference for the
/// chunked reader.
inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

/// Whether two results are the same outcome with the same entry.
inline bool same_result(const LineResult& a, const LineResult& b) {
  if (a.outcome != b.outcome || a.entry.has_value() != b.entry.has_value()) return false;
  if (!a.entry) return true;
  const UsageEntry& x = *a.entry;
  const UsageEntry& y = *b.entry;
  // NaN never occurs: costs are finite or infinite numbers, never NaN.
  return x.timestamp.utc == y.timestamp.utc && x.timestamp.offset == y.timestamp.offset &&
         x.model == y.model && x.tokens == y.tokens && x.cost_usd == y.cost_usd &&
         x.request_id == y.request_id && x.message_id == y.message_id;
}

}  // namespace quarsmith::fuzz
