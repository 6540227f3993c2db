#pragma once

// Bringing another machine's history into this archive: its archive file,
// or a copy of its log folder.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/store/history_archive.h"

namespace quarsmith {

/// What an import did.
struct ImportResult {
  /// Records found in what was imported.
  std::int64_t found = 0;
  /// Of them, those the archive lacked; the archive's notices tell of
  /// writes that failed.
  std::int64_t added = 0;
};

/// Merges the archive file `file` into `archive`: each record once (by its
/// key), each keeping the machine it was read on. Throws std::runtime_error
/// when `file` is no archive of this program, or is `archive` itself.
ImportResult import_archive(HistoryArchive& archive, const std::filesystem::path& file);

/// Merges every record of the logs below `folder` into `archive`, as read on
/// `machine`. Throws as a reading pass does when the folder cannot be read.
ImportResult import_log_folder(HistoryArchive& archive, const std::filesystem::path& folder,
                               const std::string& machine);

}  // namespace quarsmith
