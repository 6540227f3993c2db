#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarsmith {

/// Number of directory entries of any kind below `dir`, at any depth, whose
/// name ends with ".jsonl" (hidden ones included; links to directories are not
/// followed; unreadable directories are skipped). Case-insensitive only when
/// `ignore_case`, as on Windows.
std::int64_t count_jsonl_names(const std::filesystem::path& dir, bool ignore_case);

/// The whole content of a file. Throws std::system_error whose message names
/// the failure and the path ("Is a directory: '/x/config.toml'").
std::string read_whole_file(const std::filesystem::path& path);

/// A file that could not be read; the message reads "Cannot read {path}: {reason}".
class FileError : public std::runtime_error {
 public:
  FileError(int code, const std::filesystem::path& path);
  /// The errno value of the failure.
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace quarsmith
