#pragma once

// What the reading-pass tests share: files with chosen modification times
// in a temporary folder, and lines of the shape the assistant writes.

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "doubles/map_environment.h"
#include "models/instant.h"
#include "models/usage.h"
#include "test_support.h"

namespace quarsmith::testing {

/// One assistant usage line without a line end; request and message ids
/// are "req_" and "msg_" followed by `id`.
inline std::string response_line(const std::string& id, const std::string& timestamp, int input,
                                 int cache_read = 0) {
  return fmt::format(
      R"({{"type":"assistant","requestId":"req_{0}","timestamp":"{1}","message":{{"id":"msg_{0}","model":"claude-sonnet-4-20250514","usage":{{"input_tokens":{2},"output_tokens":10,"cache_read_input_tokens":{3}}}}}}})",
      id, timestamp, input, cache_read);
}

/// The point in time of a UTC text such as "2025-06-15T10:00:00".
inline Instant at(const char* when) {
  return Instant::from_utc(utc(when));
}

/// The request ids of `entries`, "-" where there is none.
inline std::vector<std::string> request_ids(const std::vector<UsageEntry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const UsageEntry& entry : entries) out.emplace_back(entry.request_id.value_or("-"));
  return out;
}

/// A temporary log folder and an empty environment.
struct LogFolder {
  TempDir dir;
  MapEnvironment env;

  /// Writes `content` to `name` and sets its modification time (UTC).
  void write(const std::string& name, const std::string& content, const char* mtime) {
    write_file(dir / name, content);
    std::filesystem::last_write_time(dir / name,
                                     std::filesystem::file_time_type::clock::from_sys(utc(mtime)));
  }
};

}  // namespace quarsmith::testing
