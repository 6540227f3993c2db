#pragma once

// The output of a private file written as a stream: appended to, with a
// header put over its start once its figures are known.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarsmith {

/// Writes all of `bytes` to `fd`, going on after interruptions and short
/// writes; false when a write failed.
bool write_all(int fd, std::string_view bytes);

/// Where write_private_stream (utils/cache_files) puts the new content as it
/// is made: buffered appends to the open file, which it does not own.
class PrivateFileOutput {
 public:
  explicit PrivateFileOutput(int fd) : fd_(fd) {}
  /// Adds `bytes` at the end; false once any write failed.
  bool append(std::string_view bytes);
  /// Puts `bytes` over what was appended at `offset` (a header whose
  /// figures are known only at the end); false when that lies beyond what
  /// was appended or the write failed.
  bool overwrite(std::uint64_t offset, std::string_view bytes);
  /// Hands what is buffered to the file.
  bool flush();
  /// The `count` bytes at `offset` of what was appended; nothing when that
  /// lies beyond it or the read failed.
  std::optional<std::string> read(std::uint64_t offset, std::size_t count);
  /// Cuts what was appended back to its first `size` bytes.
  bool truncate(std::uint64_t size);
  /// How many bytes were appended.
  std::uint64_t size() const { return written_ + buffer_.size(); }

 private:
  static constexpr std::size_t kBuffered = std::size_t{1} << 20;
  int fd_;
  std::string buffer_;
  std::uint64_t written_ = 0;
  bool ok_ = true;
};

}  // namespace quarsmith
