#include "utils/debug_file_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quarsmith {

namespace {

// Opens the log for writing without following a link at its path and checks
// that what was opened is our own regular file. Gives -1 with `error` set.
// Non-blocking, so that a pipe put at the path cannot hold up the dashboard
// while opening; the type check then refuses it.
int open_owned(const std::filesystem::path& path, std::string& error) {
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
  } else if (info.st_uid != ::geteuid()) {
    error = "owned by another user";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void FileDebugLog::write(std::string_view text) {
  usable_ = false;
  std::string error;
  const int fd = open_owned(path_, error);
  if (fd < 0) {
    refusal_ = fmt::format("Cannot write debug log {}: {}", path_.string(), error);
    return;
  }
  // Truncate only after the ownership check, never someone else's file.
  const bool ok = ::ftruncate(fd, 0) == 0 && write_all(fd, text);
  const int saved = errno;
  ::close(fd);
  if (!ok) {
    refusal_ = fmt::format("Cannot write debug log {}: {}", path_.string(), std::strerror(saved));
    return;
  }
  refusal_.reset();
  usable_ = true;
}

void FileDebugLog::append(std::string_view text) {
  if (!usable_) return;
  std::string error;
  const int fd = open_owned(path_, error);
  if (fd < 0) return;
  write_all(fd, text);
  ::close(fd);
}

}  // namespace quarsmith
