/*
 * Keeps the usage snapshot of one log directory and its record keys between runs, in two private
 * files of one cache directory. Loading takes the snapshot first, since its tag and file count
 * decide whether the key file is accepted. Saving goes the other way, keys before snapshot,
 * because the tag comes from the key bytes. Without a cache place every call does nothing, and
 * exceptions end as nothing remembered.
 */
#include "core/summary_store.h"

#include <cstdint>
#include <exception>
#include <system_error>
#include <utility>

#include "utils/cache_files.h"

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be examined counts as 0 bytes and so takes nothing from the
// budget.
std::uint64_t size_or_zero(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

SummaryStore::SummaryStore(const Environment& env, const fs::path& claude_path)
    : place_(cache_place(env, claude_path)), parse_cache_(env, claude_path) {
  if (place_) {
    name_ = "summary-" + place_->id + ".cache";
    keys_name_ = "keys-" + place_->id + ".cache";
  }
}

std::optional<UsageSnapshot> SummaryStore::load() const {
  if (!place_) return std::nullopt;
  try {
    const std::optional<std::string> bytes = read_private_file(place_->dir, name_);
    if (bytes) return decode_summary_cache(*bytes, place_->claude_path);
  } catch (const std::exception&) {
    // Out of memory or the like: the run goes on as without it.
  }
  return std::nullopt;
}

std::optional<KeyTable> SummaryStore::load_keys(const UsageSnapshot& snapshot) const {
  if (!place_) return std::nullopt;
  try {
    // A key file replaced since the snapshot was written carries another
    // tag and is refused.
    std::optional<std::string> bytes = read_private_file(place_->dir, keys_name_);
    if (bytes) {
      return decode_key_file(std::move(*bytes), snapshot.key_file_tag, snapshot.files.size());
    }
  } catch (const std::exception&) {
    // As for load.
  }
  return std::nullopt;
}

void SummaryStore::save(UsageSnapshot& snapshot, const KeyTable* keys) const {
  if (!place_) return;
  try {
    std::uint64_t logs = 0;
    for (const SummarizedFile& file : snapshot.files) logs += file.identity.size;
    std::uint64_t taken = size_or_zero(*parse_cache_.file());
    if (keys != nullptr) {
      const std::string key_bytes = encode_key_file(*keys);
      // With a budget of 100 bytes and 30 taken by the parse cache, 71 bytes of keys are refused.
      // The old snapshot then goes too, so the next load finds none.
      if (key_bytes.size() + taken > parse_cache_budget(logs) ||
          !write_private_file(place_->dir, keys_name_, key_bytes)) {
        remove_private_file(place_->dir, name_);
        return;
      }
      snapshot.key_file_tag = key_file_tag(key_bytes);
      snapshot.new_keys = KeyTable();
      taken += key_bytes.size();
    } else {
      // The key file stays in place under the tag the snapshot already carries, so its size still
      // counts.
      taken += size_or_zero(place_->dir / keys_name_);
    }
    const std::string bytes = encode_summary_cache(place_->claude_path, snapshot);
    if (bytes.size() + taken <= parse_cache_budget(logs)) {
      write_private_file(place_->dir, name_, bytes);
    } else {
      // Left in place, the older snapshot would be loaded next time.
      remove_private_file(place_->dir, name_);
    }
  } catch (const std::exception&) {
    // The cache is a help, never a reason to fail a run.
  }
}

}  // namespace quarsmith
