#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/key_table.h"
#include "core/record_key.h"
#include "core/usage_summary.h"
#include "models/instant.h"
#include "utils/paths.h"

namespace quarsmith {

/// Layout of the summary cache; a cache of any other version is ignored.
/// Raise it with every change to the layout.
inline constexpr std::uint32_t SUMMARY_CACHE_VERSION = 1;

/// A log file as the summary saw it, and where reading can go on.
struct SummarizedFile {
  std::string path;
  /// As the reader opened it, `size` being the bytes read.
  FileIdentity identity;
  std::uint64_t resume_offset = 0;
  std::int64_t resume_line = 0;
  /// As FileMemory keeps them.
  RecordKey head_check{};
  RecordKey tail_check{};
  /// Read to a line end without a failure, so that new lines can follow.
  bool growable = false;

  friend bool operator==(const SummarizedFile&, const SummarizedFile&) = default;
};

/// The sessions of the last 30 days as of `taken_at`, with what tells
/// whether they still hold and how new lines join them: the files read, in
/// the reader's order, and the first file of every record key met.
struct UsageSnapshot {
  UtcTime taken_at;
  std::vector<SummarizedFile> files;
  KeyTable keys;
  UsageSummary summary;
};

/// The bytes of a summary cache for the logs below `claude_path`: the
/// snapshot without its keys, then the keys, each part with a header of its
/// own, as only a run that meets new lines needs the keys.
std::string encode_summary_cache(std::string_view claude_path, const UsageSnapshot& snapshot);

/// How many bytes of a summary cache come before its keys, as far as the
/// first `bytes` of it tell; nothing when they cannot be its start.
std::optional<std::uint64_t> summary_keys_offset(std::string_view bytes);

/// The snapshot a summary cache holds, without its keys, or nothing when
/// `bytes` do not start with a whole, intact one of this version for
/// `claude_path`. Never throws on bad input.
std::optional<UsageSnapshot> decode_summary_cache(std::string_view bytes,
                                                  std::string_view claude_path);

/// The keys of a summary cache, from the bytes from summary_keys_offset on,
/// or nothing when they are not whole and intact or belong to a snapshot
/// other than `snapshot`, whose start `snapshot_bytes` hold.
std::optional<KeyTable> decode_summary_keys(std::string key_bytes, std::string_view snapshot_bytes,
                                            const UsageSnapshot& snapshot);

}  // namespace quarsmith
