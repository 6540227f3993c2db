#include "core/store/summary_store.h"

#include <cstdint>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "core/store/cache_coding.h"
#include "utils/cache_files.h"

namespace quarsmith {

namespace fs = std::filesystem;

KeyFileReader::KeyFileReader(fs::path dir, std::string name, KeyFileIndex index,
                             std::size_t file_count, std::uint64_t max_size)
    : dir_(std::move(dir)),
      name_(std::move(name)),
      index_(std::move(index)),
      file_count_(file_count),
      max_size_(max_size) {}

// Gives the block from memory or reads and checks it first. The pointer stays valid while other
// blocks are added, since a map does not move its elements, but ends when read_all erases the
// block. A block that fails is not remembered, so the next call tries it again.
const KeyTable* KeyFileReader::block(std::size_t index) {
  const auto known = blocks_.find(index);
  if (known != blocks_.end()) return &known->second;
  std::optional<std::string> bytes =
      read_private_file(dir_, name_, index_.block_offset(index),
                        index_.block_records(index) * KeyTable::RECORD_SIZE, max_size_);
  std::optional<KeyTable> table =
      bytes ? decode_key_block(std::move(*bytes), index_, index, file_count_) : std::nullopt;
  if (!table) return nullptr;
  return &blocks_.emplace(index, std::move(*table)).first->second;
}

// The result tells whether the question could be answered, not whether the key is there: true with
// an empty first means a key the file lacks, while false leaves it unknown, and the caller must
// not take the key for new.
bool KeyFileReader::find(const RecordKey& key, std::optional<std::uint32_t>& first) {
  first.reset();
  const std::optional<std::size_t> index = index_.block_of(key);
  if (!index) return true;
  const KeyTable* table = block(*index);
  if (table == nullptr) return false;
  first = table->find(key);
  return true;
}

std::optional<KeyTable> KeyFileReader::read_all() {
  std::vector<KeyOrigin> origins;
  origins.reserve(static_cast<std::size_t>(index_.count));
  for (std::size_t index = 0; index < index_.first_keys.size(); ++index) {
    const KeyTable* table = block(index);
    if (table == nullptr) return std::nullopt;
    // Each block is in order; so must the blocks be.
    if (!origins.empty() && !(origins.back().key < table->at(0).key)) return std::nullopt;
    for (std::size_t i = 0; i < table->size(); ++i) origins.push_back(table->at(i));
    // The keys are copied by now, so the block is let go rather than held twice until the end;
    // table must not be used after this.
    blocks_.erase(index);
  }
  return KeyTable(origins);
}

namespace {

// A file that is missing or cannot be measured counts as 0 bytes; the error_code overload reports
// that without throwing.
std::uint64_t size_or_zero(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

SummaryStore::SummaryStore(const ParseCache& parse_cache) : place_(parse_cache.place()) {
  // Without a place the names stay empty, so every use of them must come after a check of place_.
  if (place_) {
    parse_file_ = *parse_cache.file();
    name_ = place_->file_name("summary");
    keys_name_ = place_->file_name("keys");
  }
}

std::optional<SummaryReading> SummaryStore::load(std::uint64_t log_bytes) const {
  if (!place_) return std::nullopt;
  try {
    std::optional<std::string> bytes =
        read_private_file(place_->dir, name_, parse_cache_budget(log_bytes));
    if (bytes) return SummaryReading::open(std::move(*bytes), place_->claude_path);
  } catch (const std::exception&) {
    // Out of memory or the like: the run goes on as without it.
  }
  return std::nullopt;
}

std::optional<SummaryStore::EarlySnapshot> SummaryStore::load_early(std::uint64_t cap) const {
  if (!place_) return std::nullopt;
  try {
    std::optional<std::string> bytes = read_private_file(place_->dir, name_, cap);
    if (bytes) {
      const std::uint64_t size = bytes->size();
      return EarlySnapshot{SummaryReading::open(std::move(*bytes), place_->claude_path), size};
    }
  } catch (const std::exception&) {
    // As in load: the run reads it again within its bound, or goes without.
  }
  return std::nullopt;
}

std::optional<SummaryReading> SummaryStore::within_bound(EarlySnapshot early,
                                                         std::uint64_t log_bytes) {
  if (early.file_bytes > parse_cache_budget(log_bytes)) return std::nullopt;
  return std::move(early.reading);
}

std::optional<KeyFileReader> SummaryStore::open_keys(const UsageSnapshot& snapshot) const {
  if (!place_) return std::nullopt;
  try {
    std::uint64_t logs = 0;
    for (const SummarizedFile& file : snapshot.files) logs += file.identity.size;
    const std::uint64_t bound = parse_cache_budget(logs);
    // A key file replaced since the snapshot was written carries another
    // tag and is refused.
    const std::optional<std::string> head =
        read_private_file(place_->dir, keys_name_, 0, CACHE_HEADER_SIZE, bound);
    // Reading takes two steps: the header tells how far the index reaches, and then only the bytes
    // up to there are read again from the start, without the key blocks behind them.
    const std::optional<std::uint64_t> extent = head ? key_index_extent(*head) : std::nullopt;
    if (!extent) return std::nullopt;
    const std::optional<std::string> bytes =
        read_private_file(place_->dir, keys_name_, 0, *extent, bound);
    std::optional<KeyFileIndex> index =
        bytes ? decode_key_index(*bytes, snapshot.key_file_tag) : std::nullopt;
    if (index) {
      return KeyFileReader(place_->dir, keys_name_, std::move(*index), snapshot.files.size(),
                           bound);
    }
  } catch (const std::exception&) {
    // As for load.
  }
  return std::nullopt;
}

// Needs place_ to be set, which save checks before calling it.
void SummaryStore::remove() const {
  // The summary first: without it the key file is never read.
  remove_private_file(place_->dir, name_);
  remove_private_file(place_->dir, keys_name_);
}

bool SummaryStore::save_keys(UsageSnapshot& snapshot, const KeyTable& keys) const {
  if (!place_) return false;
  try {
    std::uint64_t logs = 0;
    for (const SummarizedFile& file : snapshot.files) logs += file.identity.size;
    const std::string key_bytes = encode_key_file(keys);
    if (key_bytes.size() + size_or_zero(parse_file_) > parse_cache_budget(logs) ||
        !write_private_file(place_->dir, keys_name_, key_bytes)) {
      remove();
      return false;
    }
    snapshot.key_file_tag = key_file_tag(key_bytes);
    snapshot.new_keys = KeyTable();
    return true;
  } catch (const std::exception&) {
    // As for save.
  }
  return false;
}

void SummaryStore::save(UsageSnapshot& snapshot, const KeyTable* keys) const {
  if (!place_) return;
  if (keys != nullptr && !save_keys(snapshot, *keys)) return;
  try {
    std::uint64_t logs = 0;
    for (const SummarizedFile& file : snapshot.files) logs += file.identity.size;
    // The key file as written, now or before.
    const std::uint64_t taken = size_or_zero(parse_file_) + size_or_zero(place_->dir / keys_name_);
    const std::string bytes = encode_summary_cache(place_->claude_path, snapshot);
    if (bytes.size() + taken <= parse_cache_budget(logs)) {
      write_private_file(place_->dir, name_, bytes);
    } else {
      remove();
    }
  } catch (const std::exception&) {
    // The cache is a help, never a reason to fail a run.
  }
}

}  // namespace quarsmith
