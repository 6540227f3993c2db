#include "utils/folder_watch.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#ifdef __linux__
#include <sys/inotify.h>
#include <sys/vfs.h>
#endif

namespace quarsmith {

bool is_local_file_system(std::int64_t type) {
  // statfs magic numbers of file systems kept on this machine.
  constexpr std::array<std::int64_t, 14> kLocal = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x01021994,  // tmpfs
      0x858458F6,  // ramfs
      0xF2F52010,  // f2fs
      0x2FC12FC1,  // zfs
      0x794C7630,  // overlayfs
      0x3153464A,  // jfs
      0x52654973,  // reiserfs
      0xCA451A4E,  // bcachefs
      0x4D44,      // vfat
      0x5346544E,  // ntfs
      0x2011BAB0,  // exfat
  };
  for (const std::int64_t local : kLocal) {
    if (type == local) return true;
  }
  return false;
}

#ifdef __linux__

namespace {

// What a folder is watched for: every change that can alter a listing of
// it or the state of a file in it.
constexpr std::uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                   IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                   IN_ONLYDIR;

}  // namespace

FolderWatch::FolderWatch() : handle_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch() {
  if (handle_ >= 0) ::close(handle_);
}

bool FolderWatch::watch(const std::string& folder) {
  refused_permission_ = false;
  if (handle_ < 0) return false;
  struct statfs system {};
  if (::statfs(folder.c_str(), &system) != 0) {
    refused_permission_ = errno == EACCES;
    return false;
  }
  if (!is_local_file_system(static_cast<std::int64_t>(system.f_type))) return false;
  const int id = ::inotify_add_watch(handle_, folder.c_str(), kWatched);
  if (id < 0) {
    refused_permission_ = errno == EACCES;
    return false;
  }
  // Two names of one folder share its watch.
  folders_[id].push_back(folder);
  return true;
}

std::optional<std::vector<FolderChange>> FolderWatch::changes() {
  if (handle_ < 0) return std::nullopt;
  std::vector<FolderChange> changes;
  alignas(inotify_event) std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t got = ::read(handle_, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return changes;
    if (got <= 0) return std::nullopt;
    for (ssize_t at = 0; at < got;) {
      inotify_event event{};
      std::memcpy(&event, buffer.data() + at, sizeof event);
      const char* name = buffer.data() + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      if ((event.mask & IN_Q_OVERFLOW) != 0) return std::nullopt;
      // A folder gone or unmounted ends its watch with a change to itself.
      const auto found = folders_.find(event.wd);
      if (found == folders_.end()) continue;
      const bool content =
          (event.mask & IN_ISDIR) == 0 &&
          (event.mask & ~static_cast<std::uint32_t>(IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) == 0;
      const std::string entry = event.len > 0 ? std::string(name) : std::string();
      for (const std::string& folder : found->second) {
        changes.push_back({folder, entry, content && !entry.empty()});
      }
    }
  }
}

#else

FolderWatch::FolderWatch() = default;
FolderWatch::~FolderWatch() = default;
bool FolderWatch::watch(const std::string&) {
  return false;
}
std::optional<std::vector<FolderChange>> FolderWatch::changes() {
  return std::nullopt;
}

#endif

}  // namespace quarsmith
