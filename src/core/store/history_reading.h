#pragma once

// What the history archive adds to a reading pass: the records it keeps that
// the logs no longer hold (deleted by the assistant, or read on another
// machine), each once, for the reports and an export that asks for them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/read/incremental_reader.h"
#include "core/read/record_key.h"
#include "core/store/history_archive.h"
#include "models/instant.h"
#include "models/usage.h"

namespace quarsmith {

/// Archived records as entries, with where each was read.
struct ArchivedEntries {
  std::vector<UsageEntry> entries;
  /// What the reports read beside each entry.
  std::vector<ResponseDetails> details;
  /// The machine of each entry, as an index into `machines`.
  std::vector<std::uint32_t> machine_of;
  /// The log file of each entry, as an index into `log_files`.
  std::vector<std::uint32_t> log_file_of;
  std::vector<std::string> machines;
  std::vector<std::string> log_files;
  /// The name of the folder holding each of `log_files`.
  std::vector<std::string> log_folders;
};

/// The record key of every line `reader`'s last pass met with a key: met
/// first or repeated, with an entry or dropped. The pass decided on these;
/// the archive's copies of them never count beside it.
RecordKeySet pass_keys(const IncrementalReader& reader);

/// The records of `archive` that `reader`'s last pass did not meet (by their
/// keys; those of files the pass read as the archive took them are passed
/// over at once), stamped at or after `from` and before `to` where given, in
/// the order they were added; their entries without the request and message
/// ids unless `with_ids` (the reports count responses by their keys). Gives
/// what it read before a failure, which the archive's notices tell of.
ArchivedEntries archived_entries(HistoryArchive& archive, const IncrementalReader& reader,
                                 std::optional<UtcTime> from = std::nullopt,
                                 std::optional<UtcTime> to = std::nullopt, bool with_ids = true);

}  // namespace quarsmith
