#include "utils/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& shown, int error) {
  throw std::runtime_error(
      fmt::format("Cannot write {}: {}", shown.string(), std::generic_category().message(error)));
}

void write_all(int fd, const char* data, std::size_t size, const fs::path& shown) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(shown, errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Buffered output onto a file descriptor. A failed write throws; the stream
// passes the exception on because its exception mask includes badbit.
class FdBuffer final : public std::streambuf {
 public:
  FdBuffer(int fd, const fs::path& shown) : fd_(fd), shown_(shown), buffer_(kSize) { reset(); }

 protected:
  int_type overflow(int_type ch) override {
    flush_buffer();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }

  std::streamsize xsputn(const char* data, std::streamsize count) override {
    const auto size = static_cast<std::size_t>(count);
    if (size > static_cast<std::size_t>(epptr() - pptr())) {
      flush_buffer();
      if (size >= kSize) {
        write_all(fd_, data, size, shown_);
        return count;
      }
    }
    std::memcpy(pptr(), data, size);
    pbump(static_cast<int>(size));
    return count;
  }

  int sync() override {
    flush_buffer();
    return 0;
  }

 private:
  static constexpr std::size_t kSize = std::size_t{1} << 16;

  void reset() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  void flush_buffer() {
    write_all(fd_, pbase(), static_cast<std::size_t>(pptr() - pbase()), shown_);
    reset();
  }

  int fd_;
  const fs::path& shown_;
  std::vector<char> buffer_;
};

void stream_into(int fd, const fs::path& shown, const std::function<void(std::ostream&)>& produce) {
  FdBuffer buffer(fd, shown);
  std::ostream out(&buffer);
  out.exceptions(std::ios::badbit | std::ios::failbit);
  produce(out);
  buffer.pubsync();
}

// Replacing a symbolic link would cut it loose from the file it points to, so
// the file at the end of the chain is the one replaced.
fs::path follow_links(fs::path path) {
  std::error_code error;
  for (int hops = 0; hops < 40 && fs::is_symlink(path, error); ++hops) {
    const fs::path link = fs::read_symlink(path, error);
    if (error) break;
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return path;
}

// A uniquely named file beside the destination, removed again unless committed.
class TempFile {
 public:
  TempFile(const fs::path& destination, const fs::path& shown) : shown_(shown) {
    const fs::path dir = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    // Long names are cut so that the temporary name stays within NAME_MAX.
    const std::string stem = destination.filename().string().substr(0, 100);
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; fd_ < 0; ++attempt) {
      path_ = dir / fmt::format(".{}.{:016x}.tmp", stem, random());
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && (errno != EEXIST || attempt >= 100)) {
        const int error = errno;
        path_.clear();
        fail(shown_, error);
      }
    }
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }

  /// Makes the content durable, then puts it in place in one step.
  void commit(const fs::path& destination) {
    if (::fsync(fd_) != 0) fail(shown_, errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(shown_, errno);
    if (::rename(path_.c_str(), destination.c_str()) != 0) fail(shown_, errno);
    path_.clear();
  }

 private:
  const fs::path& shown_;
  fs::path path_;
  int fd_ = -1;
};

void write_in_place(const fs::path& target, const std::function<void(std::ostream&)>& produce) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) fail(target, errno);
  try {
    stream_into(fd, target, produce);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) fail(target, errno);
}

}  // namespace

void write_file_atomically(const fs::path& target,
                           const std::function<void(std::ostream&)>& produce) {
  struct stat info {};
  const bool exists = ::stat(target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) fail(target, EISDIR);
  if (exists && !S_ISREG(info.st_mode)) {
    write_in_place(target, produce);
    return;
  }
  const fs::path destination = follow_links(target);
  TempFile temp(destination, target);
  if (exists && ::fchmod(temp.fd(), info.st_mode & 07777) != 0) fail(target, errno);
  stream_into(temp.fd(), target, produce);
  temp.commit(destination);
}

}  // namespace quarsmith
