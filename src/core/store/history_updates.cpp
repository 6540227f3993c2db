#include "core/store/history_updates.h"

#include <utility>

namespace quarsmith {

namespace {

// Records kept in memory before they are written.
constexpr std::size_t kBatchRecords = 50'000;

bool same_state(const ArchivedFile& a, const ArchivedFile& b) {
  return a == b;
}

// Whether `now` is `known` with lines added at its end.
bool only_grew(const ArchivedFile& known, const ArchivedFile& now) {
  return known.device == now.device && known.inode == now.inode && known.size <= now.size &&
         known.resume_line <= now.resume_line && known.head_check == now.head_check;
}

void add_entries_after(HistoryUpdate& update, const std::string& path, const FileMemory& memory,
                       std::int64_t after_line, const std::string& machine) {
  std::size_t next_entry = 0;
  for (const LineMemory& line : memory.lines) {
    if (line.kind != LineMemory::Kind::ENTRY) continue;
    const UsageEntry& entry = memory.entries[next_entry++];
    if (line.line_number > after_line) {
      update.records.push_back(history_record(entry, line.key, path, machine));
    }
  }
}

}  // namespace

HistoryRecord history_record(const UsageEntry& entry, const RecordKey& key,
                             const std::string& log_file, const std::string& machine) {
  HistoryRecord record;
  record.key = key;
  record.timestamp = entry.timestamp;
  record.model = std::string(entry.model.value());
  record.tokens = entry.tokens;
  record.cost_usd = entry.cost_usd;
  record.message_id = entry.message_id;
  record.request_id = entry.request_id;
  record.log_file = log_file;
  record.machine = machine;
  return record;
}

UsageEntry usage_entry(const HistoryRecord& record) {
  return UsageEntry{record.timestamp,  ModelType::from_string(record.model),
                    record.tokens,     record.cost_usd,
                    record.request_id, record.message_id};
}

ArchivedFile archived_state(const std::string& path, const ResumePoint& point) {
  return ArchivedFile{path,
                      point.identity.device,
                      point.identity.inode,
                      point.identity.size,
                      point.head_check,
                      point.resume_line};
}

void add_new_records(HistoryUpdate& update, const std::string& path, const FileMemory& memory,
                     const ArchivedFile* known, const std::string& machine) {
  // A file that failed part-way is offered what it gave, and remembered
  // never: its next reading may give more.
  const bool trusted = !memory.failed && memory.identity.inode != 0;
  const ArchivedFile state = archived_state(path, memory);
  if (trusted && known != nullptr && same_state(*known, state)) return;
  const std::int64_t after =
      trusted && known != nullptr && only_grew(*known, state) ? known->resume_line : 0;
  add_entries_after(update, path, memory, after, machine);
  if (trusted) update.files.push_back(state);
}

void add_grown_records(HistoryUpdate& update, const std::string& path, const ResumePoint& before,
                       const FileMemory& grown, const ArchivedFile* known,
                       const std::string& machine) {
  add_entries_after(update, path, grown, before.resume_line, machine);
  // Remembered only where the archive holds everything before the growth;
  // otherwise a run that reads the whole file fills the gap.
  if (!grown.failed && known != nullptr && same_state(*known, archived_state(path, before))) {
    update.files.push_back(archived_state(path, grown));
  }
}

std::int64_t archive_reader(HistoryArchive& archive, const IncrementalReader& reader) {
  if (!archive.usable()) return 0;
  const std::unordered_map<std::string, ArchivedFile> known = archive.archived_files();
  HistoryUpdate update;
  std::int64_t added = 0;
  for (const auto& [path, memory] : reader.memories()) {
    const auto it = known.find(path);
    add_new_records(update, path, *memory, it == known.end() ? nullptr : &it->second,
                    archive.machine());
    if (update.records.size() >= kBatchRecords) {
      added += archive.add(update.records, update.files);
      update = {};
    }
  }
  return added + archive.add(update.records, update.files);
}

}  // namespace quarsmith
