#include "core/store/early_listing.h"

#include <exception>
#include <system_error>
#include <utility>

#include "core/read/log_places.h"

namespace quarsmith {

EarlyListing::EarlyListing(const Environment& env) {
  const auto list = [this, &env] {
    try {
      folders_ = find_claude_home(env);
      EarlyLogs listing;
      listing.files = list_log_files(folders_, STORE_LISTING_DEPTH, &listing.unreadable);
      listing_ = std::move(listing);
    } catch (const std::exception&) {
      // No folder, or one that cannot be listed: the store's own listing
      // says so, where it would have.
      listing_.reset();
    }
  };
  try {
    thread_.emplace(list);
  } catch (const std::system_error&) {
    // No thread to be had: the store lists when it is asked.
  }
}

EarlyListing::~EarlyListing() = default;

std::optional<EarlyLogs> EarlyListing::take(const std::vector<std::filesystem::path>& folders) {
  if (!thread_) return std::nullopt;
  thread_->join();
  thread_.reset();
  if (folders != folders_) return std::nullopt;
  return std::exchange(listing_, std::nullopt);
}

}  // namespace quarsmith
