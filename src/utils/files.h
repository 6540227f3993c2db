#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarsmith {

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
