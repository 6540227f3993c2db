#include "core/store/history_reading.h"

#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "core/store/history_updates.h"

namespace quarsmith {

namespace {

// The index of `name` in `names`, added when new.
std::uint32_t index_of(const std::string& name, std::vector<std::string>& names,
                       std::unordered_map<std::string, std::uint32_t>& known) {
  const auto [at, added] = known.try_emplace(name, static_cast<std::uint32_t>(names.size()));
  if (added) names.push_back(name);
  return at->second;
}

}  // namespace

RecordKeySet pass_keys(const IncrementalReader& reader) {
  RecordKeySet keys;
  const auto files = reader.pass_files();
  std::size_t lines = 0;
  for (const auto& [path, memory] : files) lines += memory->lines.size();
  keys.reserve(lines);
  for (const auto& [path, memory] : files) {
    for (const LineMemory& line : memory->lines) {
      if (line.kind != LineMemory::Kind::LINE_ERROR) keys.insert(line.key);
    }
  }
  return keys;
}

ArchivedEntries archived_entries(HistoryArchive& archive, const IncrementalReader& reader,
                                 std::optional<UtcTime> from, std::optional<UtcTime> to,
                                 bool with_ids) {
  ArchivedEntries archived;
  const std::unordered_map<std::string, ArchivedFile> known = archive.archived_files();
  // The records of files the pass holds whole are passed over at once; any
  // other is looked up among every key the pass met, since one of them may
  // repeat a record of a held file.
  std::unordered_set<std::string> held;
  for (const auto& [path, memory] : reader.pass_files()) {
    const auto at = known.find(*path);
    if (at != known.end() && holds_all_archived(at->second, *path, *memory)) held.insert(*path);
  }
  const RecordKeySet met = pass_keys(reader);
  std::unordered_map<std::string, std::uint32_t> machines, log_files;
  SharedTexts texts;
  const std::size_t expected = static_cast<std::size_t>(archive.record_count(from));
  archived.entries.reserve(expected);
  archived.details.reserve(expected);
  archived.machine_of.reserve(expected);
  archived.log_file_of.reserve(expected);
  // Records come file by file: the file and machine of the one before mostly
  // serve again.
  std::uint32_t machine = 0, log_file = 0;
  bool first = true;
  archive.scan(
      [&](const HistoryRecord& record) {
        if (with_ids) {
          archived.entries.push_back(usage_entry(record));
        } else {
          archived.entries.push_back({record.timestamp, ModelType::from_string(record.model),
                                      record.tokens, record.cost_usd, std::nullopt, std::nullopt});
        }
        archived.details.push_back(response_details(record, texts));
        if (first || record.machine != archived.machines[machine]) {
          machine = index_of(record.machine, archived.machines, machines);
        }
        if (first || record.log_file != archived.log_files[log_file]) {
          const std::size_t files = archived.log_files.size();
          log_file = index_of(record.log_file, archived.log_files, log_files);
          if (archived.log_files.size() > files) {
            archived.log_folders.push_back(
                std::filesystem::path(record.log_file).parent_path().filename().string());
          }
        }
        first = false;
        archived.machine_of.push_back(machine);
        archived.log_file_of.push_back(log_file);
      },
      from, to, &met, &held);
  return archived;
}

}  // namespace quarsmith
