#include "core/store/history_updates.h"

#include <memory>
#include <utility>

namespace quarsmith {

namespace {

// Records kept in memory before they are written. Smaller batches would
// hold less beside a cold pass's entries, but each costs a write of its own:
// a fifth of this makes the first filling a third slower.
constexpr std::size_t kBatchRecords = 50'000;

// The same file in the same state, whatever became of it before.
bool same_state(const ArchivedFile& a, const ArchivedFile& b) {
  return a.path == b.path && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.head_check == b.head_check && a.resume_line == b.resume_line;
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
    const std::size_t index = next_entry++;
    if (line.line_number > after_line) {
      const ResponseDetails* details =
          index < memory.details.size() ? &memory.details[index] : nullptr;
      update.records.push_back(
          history_record(memory.entries[index], details, line.key, path, machine));
    }
  }
}

}  // namespace

HistoryRecord history_record(const UsageEntry& entry, const ResponseDetails* details,
                             const RecordKey& key, const std::string& log_file,
                             const std::string& machine) {
  HistoryRecord record;
  record.key = key;
  record.timestamp = entry.timestamp;
  record.model = details != nullptr && details->model_name ? *details->model_name
                                                           : std::string(entry.model.value());
  if (details != nullptr) {
    if (details->response_key != RecordKey{}) record.response_key = details->response_key;
    if (details->cwd) record.project = *details->cwd;
    record.cache_write_1h = details->cache_write_1h_tokens;
    record.cache_write_5m = entry.tokens.cache_write_tokens - details->cache_write_1h_tokens;
    if (details->fast_speed) record.speed = "fast";
    if (details->us_inference) record.inference_geo = "us";
  }
  record.tokens = entry.tokens;
  record.cost_usd = entry.cost_usd;
  record.message_id = entry.message_id.to_optional();
  record.request_id = entry.request_id.to_optional();
  record.log_file = log_file;
  record.machine = machine;
  return record;
}

UsageEntry usage_entry(const HistoryRecord& record) {
  return UsageEntry{record.timestamp,  ModelType::from_string(record.model),
                    record.tokens,     record.cost_usd,
                    record.request_id, record.message_id};
}

SharedText SharedTexts::of(const std::string& text) {
  auto [at, added] = texts_.try_emplace(text);
  if (added) at->second = SharedText::make(text);
  return at->second;
}

ResponseDetails response_details(const HistoryRecord& record, SharedTexts& texts) {
  ResponseDetails details;
  if (record.response_key) details.response_key = *record.response_key;
  details.model_name = texts.of(record.model);
  if (record.project) details.cwd = texts.of(*record.project);
  details.cache_write_1h_tokens = record.cache_write_1h.value_or(0);
  details.fast_speed = record.speed == "fast";
  details.us_inference = record.inference_geo == "us";
  return details;
}

bool holds_all_archived(const ArchivedFile& known, const std::string& path,
                        const FileMemory& memory) {
  return known.whole && !memory.failed && memory.identity.inode != 0 &&
         same_state(known, archived_state(path, memory));
}

ArchivedFile archived_state(const std::string& path, const ResumePoint& point) {
  return ArchivedFile{path,
                      point.identity.device,
                      point.identity.inode,
                      point.identity.size,
                      point.head_check,
                      point.resume_line};
}

bool archive_has_all(const std::string& path, const FileMemory& memory, const ArchivedFile* known) {
  return !memory.failed && memory.identity.inode != 0 && known != nullptr &&
         same_state(*known, archived_state(path, memory));
}

void add_new_records(HistoryUpdate& update, const std::string& path, const FileMemory& memory,
                     const ArchivedFile* known, const std::string& machine) {
  // A file that failed part-way is offered what it gave, and remembered
  // never: its next reading may give more.
  const bool trusted = !memory.failed && memory.identity.inode != 0;
  if (archive_has_all(path, memory, known)) return;
  ArchivedFile state = archived_state(path, memory);
  const bool grew = trusted && known != nullptr && only_grew(*known, state);
  add_entries_after(update, path, memory, grew ? known->resume_line : 0, machine);
  // Records of the file's earlier content stay in the archive beside the
  // new content's.
  if (known != nullptr) state.whole = grew && known->whole;
  if (trusted) update.files.push_back(state);
}

void add_grown_records(HistoryUpdate& update, const std::string& path, const ResumePoint& before,
                       const FileMemory& grown, const ArchivedFile* known,
                       const std::string& machine) {
  add_entries_after(update, path, grown, before.resume_line, machine);
  // Remembered only where the archive holds everything before the growth;
  // otherwise a run that reads the whole file fills the gap.
  if (!grown.failed && known != nullptr && same_state(*known, archived_state(path, before))) {
    ArchivedFile state = archived_state(path, grown);
    state.whole = known->whole;
    update.files.push_back(state);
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
