#pragma once

// The logs listed while a run is still setting up.

#include <filesystem>
#include <optional>
#include <vector>

#include "utils/environment.h"
#include "utils/log_scan.h"
#include "utils/spread_thread.h"

namespace quarsmith {

/// How deep a store lists below each log folder.
inline constexpr int STORE_LISTING_DEPTH = 5;

/// What a listing of the log folders found, and the folders it passed over.
struct EarlyLogs {
  std::vector<ListedLog> files;
  std::vector<std::filesystem::path> unreadable;
};

/// The log folders `env` (which must outlive this) leads to, listed (as
/// list_log_files lists them, to STORE_LISTING_DEPTH) on a thread of its own from the moment this
/// is made: a warm status line is little more than this listing, and its settings take a good part
/// of a millisecond to load before it could begin. Whatever goes wrong here is left for the store
/// to meet again in its own listing, so that a run fails as it would without.
class EarlyListing {
 public:
  explicit EarlyListing(const Environment& env);
  /// Waits for the listing.
  ~EarlyListing();
  EarlyListing(const EarlyListing&) = delete;
  EarlyListing& operator=(const EarlyListing&) = delete;

  /// The listing, once it is done, when it was of `folders` and did not
  /// fail; nothing otherwise, and nothing after it was taken once.
  std::optional<EarlyLogs> take(const std::vector<std::filesystem::path>& folders);

 private:
  std::vector<std::filesystem::path> folders_;
  std::optional<EarlyLogs> listing_;
  std::optional<SpreadThread> thread_;
};

}  // namespace quarsmith
