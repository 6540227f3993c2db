#include "utils/cache_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "utils/interrupt.h"

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

// A file descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool owned_by_user(int fd, mode_t type) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && (info.st_mode & S_IFMT) == type && info.st_uid == ::geteuid();
}

// Why a cache directory found as `info` (never followed through a link)
// cannot be trusted. Others who may write it may delete what is in it, or
// plant lock files that stop every write.
std::optional<std::string> dir_refusal(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(info.st_mode)) return "it is not a directory";
  if (info.st_uid != ::geteuid()) return "it belongs to another user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "it is writable by group or others";
  return std::nullopt;
}

// The directory itself, never through a link, and only when dir_refusal
// finds nothing against it.
Descriptor open_private_dir(const fs::path& dir) {
  Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fd;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || dir_refusal(info)) {
    errno = EACCES;
    return Descriptor(-1);
  }
  return fd;
}

// The lock that writers of `name` take turns with; invalid when another
// writer holds it or it cannot be had.
Descriptor take_lock(int dir, std::string_view name) {
  const std::string lock_name = std::string(name) + ".lock";
  Descriptor lock(::openat(dir, lock_name.c_str(),
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!lock.valid() || !owned_by_user(lock.get(), S_IFREG)) return Descriptor(-1);
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return Descriptor(-1);
  }
  return lock;
}

// The same lock, waited for until `deadline`.
Descriptor take_lock_until(int dir, std::string_view name,
                           std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    Descriptor lock = take_lock(dir, name);
    if (lock.valid() || errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      return lock;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string temporary_prefix(std::string_view name) {
  return "." + std::string(name) + ".";
}

std::string temporary_name(std::string_view name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return temporary_prefix(name) + std::to_string(random() % 1'000'000'000'000ULL) + ".tmp";
}

// Every writer of `name` holds its lock while its temporary file exists, and
// a lock dies with its process: under the lock, any temporary file of `name`
// was left by a run that was killed.
void remove_leftovers(int dir, std::string_view name) {
  const int listing_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  const std::string prefix = temporary_prefix(name);
  std::vector<std::string> leftovers;
  while (const dirent* item = ::readdir(listing)) {
    const std::string_view entry = item->d_name;
    if (entry.size() > prefix.size() + 4 && entry.starts_with(prefix) && entry.ends_with(".tmp") &&
        entry.substr(prefix.size(), entry.size() - prefix.size() - 4)
                .find_first_not_of("0123456789") == std::string_view::npos) {
      leftovers.emplace_back(entry);
    }
  }
  ::closedir(listing);
  for (const std::string& leftover : leftovers) {
    struct stat info {};
    if (::fstatat(dir, leftover.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
      ::unlinkat(dir, leftover.c_str(), 0);
    }
  }
}

// Writes the new content into the file open at the descriptor; false when
// that failed or was given up.
using Fill = std::function<bool(int)>;

// A file for the new content that has no name yet, where the system has
// such files; -1 otherwise.
int open_unnamed(int dir) {
#ifdef O_TMPFILE
  // Open for reading too: a stream may read back what it wrote.
  return ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
  (void)dir;
  return -1;
#endif
}

// Gives the unnamed file `fd` the name `temporary` in `dir`, so that rename
// can put it over the target (linking cannot replace a file).
bool name_unnamed(int fd, int dir, const std::string& temporary) {
  const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc_path.c_str(), dir, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  // Without /proc the descriptor itself can be linked, given the privilege.
  return errno == ENOENT && ::linkat(fd, "", dir, temporary.c_str(), AT_EMPTY_PATH) == 0;
}

// The new content in an unnamed file, named and renamed over `name` back to
// back once complete: a kill at any other moment leaves nothing behind.
// Nothing when the system has no unnamed files here.
std::optional<bool> write_unnamed(int dir, const fs::path& dir_path, std::string_view name,
                                  const Fill& fill) {
  const int fd = open_unnamed(dir);
  if (fd < 0) return std::nullopt;
  Descriptor file(fd);
  // Kept from the group and others whatever the umask allowed.
  if (::fchmod(fd, 0600) != 0 || !fill(fd)) return false;
  const std::string target(name);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string temporary = temporary_name(name);
    if (!name_unnamed(fd, dir, temporary)) {
      if (errno == EEXIST) continue;
      return false;
    }
    remove_file_on_termination((dir_path / temporary).native());
    const bool renamed = ::renameat(dir, temporary.c_str(), dir, target.c_str()) == 0;
    if (!renamed) ::unlinkat(dir, temporary.c_str(), 0);
    forget_file_on_termination();
    return renamed;
  }
  return false;
}

bool write_named(int dir, const fs::path& dir_path, std::string_view name, const Fill& fill) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = temporary_name(name);
    fd = ::openat(dir, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // An interrupted run must not leave its half-written file behind.
  remove_file_on_termination((dir_path / temporary).native());
  Descriptor file(fd);
  // Kept from the group and others whatever the umask allowed.
  const bool written = ::fchmod(fd, 0600) == 0 && fill(fd);
  const std::string target(name);
  const bool renamed = written && ::renameat(dir, temporary.c_str(), dir, target.c_str()) == 0;
  if (!renamed) ::unlinkat(dir, temporary.c_str(), 0);
  forget_file_on_termination();
  return renamed;
}

bool write_locked(int dir, const fs::path& dir_path, std::string_view name, const Fill& fill) {
  remove_leftovers(dir, name);
  if (const std::optional<bool> written = write_unnamed(dir, dir_path, name, fill)) {
    return *written;
  }
  return write_named(dir, dir_path, name, fill);
}

bool write_locked(int dir, const fs::path& dir_path, std::string_view name,
                  std::string_view bytes) {
  return write_locked(dir, dir_path, name, [&](int fd) { return write_all(fd, bytes); });
}

// The part of read_private_file after its folder is opened as `dir`.
std::optional<std::string> read_private_at(int dir, std::string_view name, std::uint64_t offset,
                                           std::uint64_t count, std::uint64_t max_size) {
  const std::string file_name(name);
  // Non-blocking, so that a pipe in the file's place cannot hold the run up.
  const Descriptor fd(
      ::openat(dir, file_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ::geteuid()) {
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // A cache past its bound was not written by a run; reading it could cost
  // more than the logs it stands for.
  if (size > max_size) return std::nullopt;
  const std::uint64_t start = std::min(offset, size);
  std::string bytes(static_cast<std::size_t>(std::min(count, size - start)), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(fd.get(), bytes.data() + done, bytes.size() - done,
                                static_cast<off_t>(start + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  // A file cut short meanwhile fails its checksum; one that grew is read
  // only as far as it was, which fails it too.
  bytes.resize(done);
  return bytes;
}

// The folder `dir` opened for writing, made (mode 0700, its parents as the
// umask says) when missing; invalid when it cannot be trusted.
Descriptor open_private_dir_for_writing(const fs::path& dir) {
  std::error_code ignored;
  fs::create_directories(dir.parent_path(), ignored);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Descriptor(-1);
  return open_private_dir(dir);
}

}  // namespace

namespace {

// The program's folder under one of the user's base folders: `apple` below
// HOME on macOS, LOCALAPPDATA on Windows, else the XDG variable `xdg` or
// `fallback` below HOME. Only absolute values count: a relative one would
// put private files wherever the program happens to be started.
std::optional<fs::path> user_dir_for(const Environment& env, OsFamily os, std::string_view apple,
                                     std::string_view xdg, std::string_view fallback) {
  const auto absolute = [&](std::string_view variable) -> std::optional<fs::path> {
    const std::optional<std::string> value = env.get(variable);
    if (!value || value->empty() || !fs::path(*value).is_absolute()) return std::nullopt;
    return fs::path(*value);
  };
  std::optional<fs::path> base;
  switch (os) {
    case OsFamily::MACOS:
      if ((base = absolute("HOME"))) *base /= apple;
      break;
    case OsFamily::WINDOWS:
      base = absolute("LOCALAPPDATA");
      break;
    case OsFamily::LINUX:
    case OsFamily::OTHER:
      base = absolute(xdg);
      if (!base && (base = absolute("HOME"))) *base /= fallback;
      break;
  }
  if (!base) return std::nullopt;
  return *base / "quarsmith-monitor";
}

}  // namespace

std::optional<fs::path> quarsmith_cache_dir_for(const Environment& env, OsFamily os) {
  return user_dir_for(env, os, "Library/Caches", "XDG_CACHE_HOME", ".cache");
}

std::optional<fs::path> quarsmith_state_dir_for(const Environment& env, OsFamily os) {
  return user_dir_for(env, os, "Library/Application Support", "XDG_STATE_HOME", ".local/state");
}

std::optional<fs::path> quarsmith_data_dir_for(const Environment& env, OsFamily os) {
  return user_dir_for(env, os, "Library/Application Support", "XDG_DATA_HOME", ".local/share");
}

std::optional<std::string> read_private_file(const fs::path& dir, std::string_view name,
                                             std::uint64_t max_size) {
  return read_private_file(dir, name, 0, std::numeric_limits<std::uint64_t>::max(), max_size);
}

std::optional<std::string> cache_dir_refusal(const fs::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return std::nullopt;
  return dir_refusal(info);
}

std::optional<std::string> read_private_file(const fs::path& dir, std::string_view name,
                                             std::uint64_t offset, std::uint64_t count,
                                             std::uint64_t max_size) {
  const Descriptor dir_fd = open_private_dir(dir);
  if (!dir_fd.valid()) return std::nullopt;
  return read_private_at(dir_fd.get(), name, offset, count, max_size);
}

bool write_private_file(const fs::path& dir, std::string_view name, std::string_view bytes) {
  const Descriptor dir_fd = open_private_dir_for_writing(dir);
  if (!dir_fd.valid()) return false;
  const Descriptor lock = take_lock(dir_fd.get(), name);
  if (!lock.valid()) return false;
  return write_locked(dir_fd.get(), dir, name, bytes);
}

bool write_private_stream(const fs::path& dir, std::string_view name,
                          const std::function<bool(PrivateFileOutput&)>& write) {
  const Descriptor dir_fd = open_private_dir_for_writing(dir);
  if (!dir_fd.valid()) return false;
  const Descriptor lock = take_lock(dir_fd.get(), name);
  if (!lock.valid()) return false;
  return write_locked(dir_fd.get(), dir, name, [&](int fd) {
    PrivateFileOutput output(fd);
    return write(output) && output.flush();
  });
}

bool read_private_pieces(const fs::path& dir, std::string_view name, std::uint64_t max_size,
                         const std::function<bool(std::string_view)>& piece) {
  const Descriptor dir_fd = open_private_dir(dir);
  if (!dir_fd.valid()) return false;
  const std::string file_name(name);
  const Descriptor fd(
      ::openat(dir_fd.get(), file_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ::geteuid() || static_cast<std::uint64_t>(info.st_size) > max_size) {
    return false;
  }
  std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(
                         PRIVATE_PIECE_SIZE, static_cast<std::uint64_t>(info.st_size))),
                     '\0');
  // Only as far as the file reached when opened: one that grew meanwhile
  // is no longer the one whose size was checked.
  std::uint64_t left = static_cast<std::uint64_t>(info.st_size);
  while (left > 0) {
    const ssize_t got =
        ::read(fd.get(), buffer.data(),
               static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    left -= static_cast<std::uint64_t>(got);
    if (!piece(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return false;
  }
  return true;
}

namespace {

// What stands at `name` in `dir`, never followed through a link.
PrivateFileContent current_content(int dir, std::string_view name, std::uint64_t max_size) {
  struct stat info {};
  PrivateFileContent content;
  content.present =
      ::fstatat(dir, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
  if (content.present) {
    content.bytes =
        read_private_at(dir, name, 0, std::numeric_limits<std::uint64_t>::max(), max_size);
    content.unreadable = !content.bytes && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                         static_cast<std::uint64_t>(info.st_size) <= max_size;
  }
  return content;
}

// The numbers N of the copies "NAME.damaged.N" in `dir`, in ascending order.
std::vector<std::uint64_t> copy_numbers(int dir, std::string_view prefix) {
  std::vector<std::uint64_t> numbers;
  const int listing_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return numbers;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return numbers;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view entry_name(entry->d_name);
    if (!entry_name.starts_with(prefix)) continue;
    const std::string_view digits = entry_name.substr(prefix.size());
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || digits[0] == '0' || error != std::errc{} ||
        end != digits.data() + digits.size()) {
      continue;
    }
    numbers.push_back(number);
  }
  ::closedir(listing);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Moves what stands at `target` to a copy of its own, so that no earlier
// copy is overwritten, then removes the oldest beyond the bound.
bool set_aside(int dir, const std::string& target, SetAsideCopies& copies) {
  const std::string prefix = target + ".damaged.";
  std::vector<std::uint64_t> numbers = copy_numbers(dir, prefix);
  const std::uint64_t next = numbers.empty() ? 1 : numbers.back() + 1;
  copies.kept = prefix + std::to_string(next);
  if (::renameat(dir, target.c_str(), dir, copies.kept.c_str()) != 0) {
    if (errno != ENOENT) return false;
    copies.kept.clear();
    return true;
  }
  numbers.push_back(next);
  const std::size_t excess =
      numbers.size() > PRIVATE_COPIES_KEPT ? numbers.size() - PRIVATE_COPIES_KEPT : 0;
  for (std::size_t i = 0; i < excess; ++i) {
    const std::string old = prefix + std::to_string(numbers[i]);
    if (::unlinkat(dir, old.c_str(), 0) == 0) copies.removed.push_back(old);
  }
  return true;
}

}  // namespace

bool update_private_file(const fs::path& dir, std::string_view name, std::uint64_t max_size,
                         std::chrono::milliseconds wait,
                         const std::function<PrivateFileChange(const PrivateFileContent&)>& change,
                         SetAsideCopies* copies) {
  const Descriptor dir_fd = open_private_dir_for_writing(dir);
  if (!dir_fd.valid()) return false;
  const Descriptor lock =
      take_lock_until(dir_fd.get(), name, std::chrono::steady_clock::now() + wait);
  if (!lock.valid()) return false;
  const PrivateFileChange changed = change(current_content(dir_fd.get(), name, max_size));
  const std::string target(name);
  if (changed.set_aside) {
    SetAsideCopies made;
    if (!set_aside(dir_fd.get(), target, made)) return false;
    if (copies != nullptr) *copies = std::move(made);
  }
  if (!changed.bytes) return true;
  return write_locked(dir_fd.get(), dir, name, *changed.bytes);
}

bool remove_private_file(const fs::path& dir, std::string_view name) {
  const Descriptor dir_fd = open_private_dir(dir);
  if (!dir_fd.valid()) return errno == ENOENT;
  const Descriptor lock = take_lock(dir_fd.get(), name);
  if (!lock.valid()) return false;
  const std::string target(name);
  return ::unlinkat(dir_fd.get(), target.c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace quarsmith
