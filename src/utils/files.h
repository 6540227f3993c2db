#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarsmith {

/// The whole content of a file. Throws std::system_error whose message names
/// the failure and the path ("Is a directory: '/x/config.toml'").
std::string read_whole_file(const std::filesystem::path& path);

/// Replaces the file at `path` with `content` so that readers see either the
/// old or the complete new content: the text goes to a temporary file beside
/// the target, is flushed, then renamed over it. On failure the old file stays
/// and the temporary file is removed. Throws FileError.
void write_file_atomically(const std::filesystem::path& path, std::string_view content);

/// A failed file operation; the message reads "{description}: '{path}'".
class FileError : public std::runtime_error {
 public:
  FileError(int code, const std::filesystem::path& path);
  /// The errno value of the failure.
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace quarsmith
