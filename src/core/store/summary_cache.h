#pragma once

// The summary cache file: the status line's sessions and what the logs were
// when they were organized.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/read/record_key.h"
#include "core/read/resume_point.h"
#include "core/sessions/usage_summary.h"
#include "core/store/key_table.h"
#include "models/instant.h"
#include "utils/log_scan.h"

namespace quarsmith {

/// Layout of the summary cache; a cache of any other version is ignored.
/// Raise it with every change to the layout, and to what a line gives (2:
/// as for the parse cache's 3; 3: where the latest entries lie; 4: the files
/// after the sessions, their paths and identities ahead of the rest).
inline constexpr std::uint32_t SUMMARY_CACHE_VERSION = 4;

/// A log file as the summary saw it, and where reading can go on.
struct SummarizedFile : ResumePoint {
  std::string path;
  /// Read to a line end without a failure, so that new lines can follow.
  bool growable = false;

  friend bool operator==(const SummarizedFile&, const SummarizedFile&) = default;
};

/// The sessions of the last 30 days as of `taken_at`, with what tells
/// whether they still hold and how new lines join them: the files read, in
/// the reader's order, and the first file of every record key met. Most
/// keys lie in a key file of their own, written anew only now and then, so
/// that a run that files a few new lines rewrites little.
struct UsageSnapshot {
  UtcTime taken_at;
  std::vector<SummarizedFile> files;
  /// Names the key file with the keys met up to some earlier run: its
  /// key_file_tag.
  std::uint64_t key_file_tag = 0;
  /// The keys met since, which that file lacks.
  KeyTable new_keys;
  /// The last of `files` that holds an entry stamped with the summary's
  /// latest time: a new line of the same time follows every filed entry
  /// only when it comes from this file or one after it.
  std::uint32_t latest_from = 0;
  UsageSummary summary;
};

/// The bytes of a summary cache for the logs below `claude_path`. The
/// entries of full sessions go without their record ids, and tallies far
/// from the look-back's edge without their entries: no figure needs them.
std::string encode_summary_cache(std::string_view claude_path, const UsageSnapshot& snapshot);

/// The snapshot a summary cache holds, or nothing when `bytes` are not a
/// whole, intact one of this version for `claude_path`. Never throws on bad
/// input.
std::optional<UsageSnapshot> decode_summary_cache(std::string_view bytes,
                                                  std::string_view claude_path);

/// A summary cache read in two steps: the sessions at once, the files only
/// when the logs are not as they were. A warm status line compares
/// thousands of listed files with what the summary saw; when all are as
/// they were, their records are never decoded (nor checked: the listing
/// they equal is the truth).
class SummaryReading {
 public:
  /// The sessions of `bytes`, a whole summary cache of this version for
  /// `claude_path` whose sessions are intact; nothing otherwise. The files
  /// are left unread: `snapshot().files` is empty. Never throws on bad
  /// input.
  static std::optional<SummaryReading> open(std::string bytes, std::string_view claude_path);

  UsageSnapshot& snapshot() { return snapshot_; }

  /// Whether `listed` are exactly the files the summary saw, in its order:
  /// the same paths with the same identities. False, too, when the files'
  /// records are damaged.
  bool unchanged(const std::vector<ListedLog>& listed) const;

  /// Decodes the files into `snapshot().files`; false when they are not
  /// intact, which makes the whole cache count as missing.
  bool read_files();

  /// The size of the whole cache file.
  std::size_t file_bytes() const { return bytes_.size(); }

 private:
  SummaryReading() = default;
  /// Fills `seen_`.
  void see_files();

  // A file's path (as a place in `bytes_`) and identity, as the summary saw
  // it.
  struct Seen {
    std::size_t path_at = 0;
    std::size_t path_size = 0;
    FileIdentity identity;
  };

  std::string bytes_;
  UsageSnapshot snapshot_;
  /// Taken from the files' records on opening, beside the listing, so that
  /// the comparison after it is quick; empty when they are damaged.
  std::vector<Seen> seen_;
  std::size_t file_count_ = 0;
  /// Where the files' own header starts in `bytes_`.
  std::size_t files_at_ = 0;
};

}  // namespace quarsmith
