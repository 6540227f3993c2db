#pragma once

// The summary cache and its key file in their folder: loaded, checked and
// saved.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/store/cached_reader.h"
#include "core/store/key_file.h"
#include "core/store/key_table.h"
#include "core/store/summary_cache.h"

namespace quarsmith {

/// The keys of a key file, read a block at a time as lookups need them.
class KeyFileReader {
 public:
  /// A key file larger than `max_size` bytes counts as broken.
  KeyFileReader(std::filesystem::path dir, std::string name, KeyFileIndex index,
                std::size_t file_count, std::uint64_t max_size);

  /// Sets `first` to the first file of `key`, or to nothing when the file
  /// lacks it; false when a block it needs is not as the index says.
  bool find(const RecordKey& key, std::optional<std::uint32_t>& first);
  /// Every key; nothing when a block is not as the index says.
  std::optional<KeyTable> read_all();
  /// How many keys the file holds.
  std::uint64_t size() const { return index_.count; }

 private:
  const KeyTable* block(std::size_t index);

  std::filesystem::path dir_;
  std::string name_;
  KeyFileIndex index_;
  std::size_t file_count_;
  std::uint64_t max_size_;
  std::map<std::size_t, KeyTable> blocks_;
};

/// The summary cache of one Claude data directory on disk: the summary file
/// "summary-ID.cache" and its key file "keys-ID.cache", beside the parse
/// cache and under its rules. Reads never fail a run: anything wrong with a
/// file makes it count as missing.
class SummaryStore {
 public:
  /// Beside `parse_cache`, in its place; off with it.
  explicit SummaryStore(const ParseCache& parse_cache);

  /// Off with the parse cache.
  bool enabled() const { return place_.has_value(); }

  /// The summary file's sessions, its files left to read; nothing, without
  /// reading it, when the file is over the bound for logs of `log_bytes`
  /// bytes.
  std::optional<SummaryReading> load(std::uint64_t log_bytes) const;

  /// A summary file read before the size of the logs is known, for a run
  /// that lists them meanwhile.
  struct EarlySnapshot {
    std::optional<SummaryReading> reading;  ///< none when the file is broken
    std::uint64_t file_bytes = 0;
  };
  /// The summary file when it is at most `cap` bytes; nothing (read it with
  /// load then) when it is larger, missing or refused.
  std::optional<EarlySnapshot> load_early(std::uint64_t cap) const;
  /// What load(log_bytes) gives, from an early reading.
  static std::optional<SummaryReading> within_bound(EarlySnapshot early, std::uint64_t log_bytes);
  /// The key file that `snapshot` names, when that is the one there and
  /// within the bound for the logs the snapshot names.
  std::optional<KeyFileReader> open_keys(const UsageSnapshot& snapshot) const;

  /// Writes `snapshot`; with `keys`, first writes them as its key file and
  /// names that in the snapshot. The two files and the parse cache stay
  /// within the parse cache's bound for the logs the snapshot names, or the
  /// summary and its key file are removed. Never throws.
  void save(UsageSnapshot& snapshot, const KeyTable* keys) const;
  /// The first half of save(snapshot, &keys), for a run that would rather
  /// not hold the keys while it makes the summary: writes the key file and
  /// names it in `snapshot`, or removes both files and gives false (then no
  /// summary is to be saved). save(snapshot, nullptr) completes it. Never
  /// throws.
  bool save_keys(UsageSnapshot& snapshot, const KeyTable& keys) const;

 private:
  /// Both files, when they would break the bound.
  void remove() const;

  std::optional<CachePlace> place_;
  /// Counts against the same bound.
  std::filesystem::path parse_file_;
  std::string name_;
  std::string keys_name_;
};

}  // namespace quarsmith
