#pragma once

// Reading whole files with a bound, and the error that names the file.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarsmith {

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
