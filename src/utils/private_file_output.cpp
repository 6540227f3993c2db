#include "utils/private_file_output.h"

#include <unistd.h>

#include <cerrno>

namespace quarsmith {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool PrivateFileOutput::flush() {
  if (!buffer_.empty()) {
    ok_ = ok_ && write_all(fd_, buffer_);
    written_ += buffer_.size();
    buffer_.clear();
  }
  return ok_;
}

bool PrivateFileOutput::append(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBuffered && !flush()) return false;
  if (bytes.size() >= kBuffered) {
    ok_ = ok_ && write_all(fd_, bytes);
    written_ += bytes.size();
  } else {
    buffer_.append(bytes);
  }
  return ok_;
}

bool PrivateFileOutput::overwrite(std::uint64_t offset, std::string_view bytes) {
  if (!flush() || offset > written_ || bytes.size() > written_ - offset) return ok_ = false;
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return ok_ = false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

std::optional<std::string> PrivateFileOutput::read(std::uint64_t offset, std::size_t count) {
  if (!flush() || offset > written_ || count > written_ - offset) return std::nullopt;
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got =
        ::pread(fd_, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

bool PrivateFileOutput::truncate(std::uint64_t size) {
  if (!flush() || size > written_) return ok_ = false;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return ok_ = false;
  written_ = size;
  return true;
}

}  // namespace quarsmith
