#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "utils/debug_log.h"

namespace quarsmith {

/// The debug log on disk. It usually lives in a directory every user can
/// write (/tmp), so it is opened without following symbolic links, created
/// readable by its owner only, and refused when it belongs to someone else:
/// nobody can point our writes at another file.
/// Where the debug log is written unless QUARSMITH_DEBUG_LOG names a file.
inline constexpr char DEBUG_LOG_PATH[] = "/tmp/quarsmith_debug.log";

class FileDebugLog final : public DebugLog {
 public:
  explicit FileDebugLog(std::filesystem::path path) : path_(std::move(path)) {}

  /// Truncates the log and writes `text`. When the file cannot be opened
  /// safely or written, refusal() tells why ("Cannot write debug log {path}:
  /// {reason}") and appends are skipped until the next successful write.
  void write(std::string_view text) override;
  /// Adds `text` at the end. Debug output is best effort: failures are ignored.
  void append(std::string_view text) override;
  std::optional<std::string> refusal() const override { return refusal_; }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool usable_ = true;
  std::optional<std::string> refusal_;
};

}  // namespace quarsmith
