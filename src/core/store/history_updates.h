#pragma once

// What a run hands the history archive: the records of the log files it
// read that the archive lacks, found from what the archive remembers of each
// file, so that a run that read nothing new writes nothing.

#include <string>
#include <unordered_map>
#include <vector>

#include "core/read/incremental_reader.h"
#include "core/read/record_key.h"
#include "core/read/resume_point.h"
#include "core/store/history_archive.h"
#include "models/usage.h"

namespace quarsmith {

/// The archive's record of `entry` (with `details`, when the reader kept
/// them), whose record key is `key`, read from `log_file` on `machine`.
HistoryRecord history_record(const UsageEntry& entry, const ResponseDetails* details,
                             const RecordKey& key, const std::string& log_file,
                             const std::string& machine);

/// The entry a record stands for, as the log reader made it.
UsageEntry usage_entry(const HistoryRecord& record);

/// One copy of each model name and working folder for all the records that
/// share it, as the reader keeps them.
class SharedTexts {
 public:
  SharedText of(const std::string& text);

 private:
  std::unordered_map<std::string, SharedText> texts_;
};

/// The details the reader would keep beside a record's entry.
ResponseDetails response_details(const HistoryRecord& record, SharedTexts& texts);

/// How far a file's reading went, as the archive remembers it.
ArchivedFile archived_state(const std::string& path, const ResumePoint& point);

/// Whether every record the archive keeps from the log file `path` is among
/// the lines of `memory`: the archive took the file whole (`known`), in the
/// state it is in now.
bool holds_all_archived(const ArchivedFile& known, const std::string& path,
                        const FileMemory& memory);

/// Whether the archive took the log file `path` (`known`) in the very state
/// `memory` gives: then add_new_records adds nothing of it.
bool archive_has_all(const std::string& path, const FileMemory& memory, const ArchivedFile* known);

/// Records and file states for one write to the archive.
struct HistoryUpdate {
  std::vector<HistoryRecord> records;
  std::vector<ArchivedFile> files;
};

/// Adds to `update` the records of `memory` (all of the log file `path`)
/// that lie beyond what the archive took of the file (`known`, or nothing),
/// and the file's state to remember: nothing when the file is as the archive
/// last saw it; the lines after the archived ones when it only grew; every
/// record otherwise (the archive ignores those it has).
void add_new_records(HistoryUpdate& update, const std::string& path, const FileMemory& memory,
                     const ArchivedFile* known, const std::string& machine);

/// Adds to `update` the records of `grown` (the lines a file gained after
/// `before`, read on from there) and, when the archive had taken the file
/// exactly as far as `before` (`known`), its new state.
void add_grown_records(HistoryUpdate& update, const std::string& path, const ResumePoint& before,
                       const FileMemory& grown, const ArchivedFile* known,
                       const std::string& machine);

/// Adds to `archive` what `reader` remembers of its files and the archive
/// lacks, in batches so that a first run over years of logs needs no more
/// memory than a batch; gives how many records were added.
std::int64_t archive_reader(HistoryArchive& archive, const IncrementalReader& reader);

}  // namespace quarsmith
