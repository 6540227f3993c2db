#include "utils/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "utils/interrupt.h"
#include "utils/parallel.h"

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
        wrote(size);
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
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    write_all(fd_, pbase(), size, shown_);
    wrote(size);
    reset();
  }
  // A large file goes to the disk while the rest of it is made, so that the
  // final fsync has little left to wait for. Only a hint: the fsync decides.
  void wrote(std::size_t size) {
    written_ += size;
#ifdef __linux__
    if (written_ - started_ >= kWriteBehind) {
      ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                        SYNC_FILE_RANGE_WRITE);
      started_ = written_;
    }
#endif
  }

  static constexpr std::uint64_t kWriteBehind = std::uint64_t{8} << 20;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;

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

// Long names are cut so that the temporary name stays within NAME_MAX.
std::string temporary_prefix(const fs::path& destination) {
  return "." + destination.filename().string().substr(0, 100) + ".";
}

// A random hidden name beside the destination for the file on its way in.
// The process id in it tells later writers whether its maker is still alive.
fs::path temporary_name(const fs::path& dir, const fs::path& destination, std::mt19937_64& random) {
  return dir / fmt::format("{}{}.{:016x}.tmp", temporary_prefix(destination), ::getpid(), random());
}

// A process killed (SIGKILL) in the instant between naming its finished file
// and renaming it leaves that name behind; the next writer of the same
// destination removes such leftovers of ended processes, our own files only.
void remove_leftovers(const fs::path& dir, const fs::path& destination) {
  const std::string prefix = temporary_prefix(destination);
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const std::size_t dot = rest.find('.');
    // The pid and 16 hexadecimal digits: exactly the form temporary_name makes.
    if (dot == 0 || dot == std::string_view::npos || rest.size() != dot + 1 + 16 + 4) continue;
    if (rest.substr(0, dot).find_first_not_of("0123456789") != std::string_view::npos) continue;
    if (rest.substr(dot + 1, 16).find_first_not_of("0123456789abcdef") != std::string_view::npos)
      continue;
    const long pid = std::strtol(std::string(rest.substr(0, dot)).c_str(), nullptr, 10);
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlink(it->path().c_str());
    }
  }
}

// Giving back a large file's blocks takes the file system a while (about
// 40 ms per 100 MB here), and whoever lets go of the file's last reference
// waits for it: without a descriptor left open that is the rename. Holding
// one across the rename and closing it on another thread lets the caller go
// on meanwhile; the new content is already in place and durable, so nothing
// depends on when the old one's space comes back. A process that ends first
// still waits for the close before it is gone.
void release_in_background(int fd) {
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);  // no thread to be had: let go of it here
  }
}

// Below this size a replaced file goes back to the system faster than a
// thread starts.
constexpr off_t kReleaseApartBytes = off_t{16} << 20;

// The new content's file beside the destination, removed again unless
// committed. Where the system allows, it has no name until it is complete, so
// even a killed process leaves nothing behind; elsewhere it is named from the
// start and removed on Ctrl+C, SIGTERM and SIGHUP.
class TempFile {
 public:
  TempFile(const fs::path& destination, const fs::path& shown)
      : shown_(shown),
        dir_(destination.has_parent_path() ? destination.parent_path() : fs::path(".")),
        random_(std::random_device{}()) {
#ifdef O_TMPFILE
    fd_ = ::open(dir_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    // Kernels and file systems without unnamed files refuse with one of these.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(shown_, errno);
#endif
    for (int attempt = 0; fd_ < 0; ++attempt) {
      name(temporary_name(dir_, destination, random_));
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && (errno != EEXIST || attempt >= 100)) {
        const int error = errno;
        drop_name();
        fail(shown_, error);
      }
    }
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    drop_name();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const {
    return fd_;
  }

  /// Makes the content durable, then puts it in place in one step. With
  /// `release_old` the replaced file's space is given back on a thread of
  /// its own (see release_in_background).
  void commit(const fs::path& destination, bool release_old) {
    if (::fsync(fd_) != 0) fail(shown_, errno);
    const bool unnamed = path_.empty();
    if (!unnamed) close_file();
    // Named and renamed back to back: the name exists for as short as can be.
    if (unnamed) link_in(destination);
#ifdef O_PATH
    const int old = release_old ? ::open(destination.c_str(), O_PATH | O_CLOEXEC) : -1;
#else
    const int old = -1;
#endif
    if (::rename(path_.c_str(), destination.c_str()) != 0) {
      const int error = errno;
      if (old >= 0) ::close(old);
      fail(shown_, error);
    }
    if (old >= 0) release_in_background(old);
    drop_name();
    if (unnamed) close_file();
  }

 private:
  void close_file() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(shown_, errno);
  }

  void name(fs::path path) {
    path_ = std::move(path);
    remove_file_on_termination(path_.native());
  }
  // The file has no name (any more) that could be left behind.
  void drop_name() {
    if (path_.empty()) return;
    path_.clear();
    forget_file_on_termination();
  }

  // Gives the unnamed file a name, so that rename can put it over the
  // destination (linking cannot replace a file).
  void link_in(const fs::path& destination) {
    const std::string proc_path = fmt::format("/proc/self/fd/{}", fd_);
    for (int attempt = 0;; ++attempt) {
      name(temporary_name(dir_, destination, random_));
      int result =
          ::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW);
      // Without /proc the descriptor itself can be linked, given the privilege.
      if (result != 0 && errno == ENOENT) {
        result = ::linkat(fd_, "", AT_FDCWD, path_.c_str(), AT_EMPTY_PATH);
      }
      if (result == 0) return;
      const int error = errno;
      drop_name();
      if (error != EEXIST || attempt >= 100) fail(shown_, error);
    }
  }

  const fs::path& shown_;
  fs::path dir_;
  std::mt19937_64 random_;
  fs::path path_;  // empty while the file has no name of its own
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
  // Renaming only needs the directory's permission, so it would replace a
  // file the user may not write; refuse that as writing in place would.
  if (exists && ::faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0) {
    fail(target, errno);
  }
  remove_leftovers(destination.has_parent_path() ? destination.parent_path() : fs::path("."),
                   destination);
  TempFile temp(destination, target);
  if (exists && ::fchmod(temp.fd(), info.st_mode & 07777) != 0) fail(target, errno);
  stream_into(temp.fd(), target, produce);
  // With one core there is nothing to go on with meanwhile.
  temp.commit(destination, exists && info.st_size >= kReleaseApartBytes && usable_cores() > 1);
}

}  // namespace quarsmith
