#include "core/store/history_reading.h"

#include <filesystem>
#include <unordered_map>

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
  for (const auto& [path, memory] : reader.pass_files()) {
    for (const LineMemory& line : memory->lines) {
      if (line.kind != LineMemory::Kind::LINE_ERROR) keys.insert(line.key);
    }
  }
  return keys;
}

ArchivedEntries archived_entries(HistoryArchive& archive, const RecordKeySet& met,
                                 std::optional<UtcTime> from, std::optional<UtcTime> to) {
  ArchivedEntries archived;
  std::unordered_map<std::string, std::uint32_t> machines, log_files;
  SharedTexts texts;
  archive.scan(
      [&](const HistoryRecord& record) {
        if (met.contains(record.key)) return;
        archived.entries.push_back(usage_entry(record));
        archived.details.push_back(response_details(record, texts));
        archived.machine_of.push_back(index_of(record.machine, archived.machines, machines));
        const std::size_t files = archived.log_files.size();
        archived.log_file_of.push_back(index_of(record.log_file, archived.log_files, log_files));
        if (archived.log_files.size() > files) {
          archived.log_folders.push_back(
              std::filesystem::path(record.log_file).parent_path().filename().string());
        }
      },
      from, to);
  return archived;
}

}  // namespace quarsmith
