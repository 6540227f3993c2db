#pragma once

// The kernel's word on what changed in a set of folders (inotify on Linux),
// so that a listing kept between cycles need not be taken again when
// nothing did. Where the kernel cannot be trusted to hear every change (no
// such service, folders on a network or in user space), the watch says so
// and its user lists as before.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarsmith {

/// Whether the kernel hears every change made to a file system of the
/// statfs type `type`: only those kept on this machine, where no other
/// machine writes past it.
bool is_local_file_system(std::int64_t type);

/// One change in a watched folder.
struct FolderChange {
  /// The watched folder, as it was given to watch.
  std::string folder;
  /// The entry that changed; empty when the change is to the folder itself.
  std::string name;
  /// Only the content or the status of a non-folder entry changed: nothing
  /// was added, removed or renamed.
  bool content_only = false;
};

/// A set of watched folders. Not copyable: it holds the kernel's handle.
class FolderWatch {
 public:
  /// Opens the kernel's watch; usable() tells whether that worked.
  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool usable() const { return handle_ >= 0; }
  /// Watches `folder` (through a link it names) for entries added, removed,
  /// renamed, written or touched, and for its own removal. False when that
  /// cannot be had: no permission, the watch limit, a file system the kernel
  /// does not hear all changes of, or an unusable watch.
  bool watch(const std::string& folder);
  /// Whether the last refusal of watch() was a refusal of permission, which
  /// leaves the folder as unreadable to a listing.
  bool refused_permission() const { return refused_permission_; }
  /// The changes heard since the last call, in order; nothing when the
  /// kernel lost some (its queue ran over) or the watch failed.
  std::optional<std::vector<FolderChange>> changes();

 private:
  int handle_ = -1;
  bool refused_permission_ = false;
  std::unordered_map<int, std::vector<std::string>> folders_;
};

}  // namespace quarsmith
