#pragma once

// One plain reading pass over the log folders: every usage entry once, with
// its counters.

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/read/log_line.h"
#include "core/read/read_progress.h"
#include "core/read/record_key.h"
#include "models/instant.h"
#include "models/usage.h"
#include "utils/environment.h"

namespace quarsmith {

/// The counters of one reading pass.
struct TrackingStats {
  std::int64_t files_processed = 0;     ///< files whose reading began (failures included)
  std::int64_t entries_loaded = 0;      ///< entries built, before the time bounds
  std::int64_t duplicates_found = 0;    ///< lines whose record key was met before
  std::int64_t errors_encountered = 0;  ///< line errors plus file failures

  /// "📊 Processed {files} files, loaded {entries} entries ({duplicates} duplicates filtered)".
  std::string summary() const;

  friend bool operator==(const TrackingStats&, const TrackingStats&) = default;
};

class TokenTracker;

/// One reading pass, delivering entries one at a time as the consumer asks:
/// files newest first, lines in order. Nothing is read before the first
/// entry is asked for; the summary is reported when the consumer asks
/// past the last entry. Errors of the file listing are thrown from there.
///
/// Use `while (auto entry = stream.next())` or a range-for loop. The tracker
/// must outlive the stream, and its passes must not interleave.
class EntryStream {
 public:
  EntryStream(EntryStream&&) noexcept;
  EntryStream& operator=(EntryStream&&) noexcept;
  ~EntryStream();

  /// The next entry within the bounds, or nothing when the pass is over.
  std::optional<UsageEntry> next();

  /// Input iterator over the remaining entries.
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = UsageEntry;
    using difference_type = std::ptrdiff_t;
    using reference = const UsageEntry&;
    using pointer = const UsageEntry*;

    iterator() = default;
    reference operator*() const { return *stream_->current_; }
    pointer operator->() const { return &*stream_->current_; }
    iterator& operator++() {
      stream_->current_ = stream_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.at_end(); }

   private:
    friend class EntryStream;
    explicit iterator(EntryStream* stream) : stream_(stream) {}
    bool at_end() const { return !stream_->current_; }
    EntryStream* stream_ = nullptr;
  };

  /// Fetches the first remaining entry.
  iterator begin();
  std::default_sentinel_t end() const { return {}; }

 private:
  friend class TokenTracker;
  struct Pass;
  EntryStream(TokenTracker& tracker, std::optional<Instant> since, std::optional<Instant> until);

  std::unique_ptr<Pass> pass_;
  std::optional<UsageEntry> current_;  // the entry the iterator stands on
};

/// Reads the assistant's JSONL logs below its log folders into usage
/// entries, dropping repeated records by their key.
class TokenTracker {
 public:
  /// Reads `claude_path`, or the folders find_claude_home(env) finds (its
  /// QuarsmithPathError passes through). Each pass reports its start,
  /// warnings and counters to `progress` when one is given.
  TokenTracker(std::optional<std::filesystem::path> claude_path, const Environment& env,
               ReadProgress* progress = nullptr);
  ~TokenTracker();
  TokenTracker(TokenTracker&&) noexcept;
  TokenTracker& operator=(TokenTracker&&) noexcept;

  /// The folders whose logs are read, as one list.
  std::vector<std::filesystem::path> folders;

  /// Where passes report; null when nobody listens.
  ReadProgress* progress() const { return progress_; }
  /// The counters of the current or last pass.
  const TrackingStats& stats() const { return stats_; }
  /// The summary line of the current or last pass.
  std::string summary() const { return stats_.summary(); }

  /// A lazy reading pass. Bounds are inclusive and compare points in time;
  /// files last modified before `since` are not opened.
  EntryStream stream_entries(std::optional<Instant> since = std::nullopt,
                             std::optional<Instant> until = std::nullopt);
  /// Runs a whole pass and returns its entries in delivery order.
  std::vector<UsageEntry> load_all_entries(std::optional<Instant> since = std::nullopt,
                                           std::optional<Instant> until = std::nullopt);

 private:
  friend class EntryStream;

  ReadProgress* progress_;
  TrackingStats stats_;
  RecordKeySet seen_hashes_;
  LogLineParser parser_;
};

}  // namespace quarsmith
