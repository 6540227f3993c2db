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

/// The whole content of a regular file of at most `max_bytes` bytes. Throws
/// FileError naming the path and the failure ("Cannot read /x/config.toml:
/// Is a directory"); anything but a regular file (a device that never ends,
/// a pipe), and a larger file, are refused without being read.
std::string read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes);

/// A file that could not be read; the message reads "Cannot read {path}: {reason}".
class FileError : public std::runtime_error {
 public:
  FileError(int code, const std::filesystem::path& path);
  /// With a reason of the program's own; code() gives `code`.
  FileError(int code, const std::filesystem::path& path, const std::string& reason);
  /// The errno value of the failure.
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace quarsmith
