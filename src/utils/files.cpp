#include "utils/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "utils/text.h"

namespace quarsmith {

namespace {

// Closes the descriptor when the scope ends, whatever path leaves it.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

FileError::FileError(int code, const std::filesystem::path& path)
    : std::runtime_error("Cannot read " + path.string() + ": " + std::strerror(code)),
      code_(code) {}

FileError::FileError(int code, const std::filesystem::path& path, const std::string& reason)
    : std::runtime_error("Cannot read " + path.string() + ": " + reason), code_(code) {}

std::string read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Non-blocking, so that a pipe at the path cannot hold the run up before
  // the type check refuses it.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) throw FileError(errno, path);
  struct stat info {};
  // Asks the open descriptor, not the path, so the type and size belong to the very file that is
  // read even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) throw FileError(errno, path);
  if (S_ISDIR(info.st_mode)) throw FileError(EISDIR, path);
  if (!S_ISREG(info.st_mode)) throw FileError(EINVAL, path, "not a regular file");
  const auto too_large = [&] {
    return FileError(EFBIG, path, "larger than " + std::to_string(max_bytes) + " bytes");
  };
  // Exactly `max_bytes` is still accepted. This spares reading a file already known to be too
  // large.
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) throw too_large();
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal cut the read short before any data came; nothing is lost by trying again.
      if (errno == EINTR) continue;
      throw FileError(errno, path);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    // A file that grew while being read is held to the same bound.
    if (content.size() > max_bytes) throw too_large();
  }
  return content;
}

}  // namespace quarsmith
