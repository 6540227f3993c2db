#include "core/store/history_import.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/read/incremental_reader.h"
#include "core/store/history_updates.h"
#include "utils/text.h"

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBatchRecords = 50'000;

void flush(HistoryArchive& archive, std::vector<HistoryRecord>& batch, ImportResult& result) {
  if (batch.empty()) return;
  result.added += archive.add(batch);
  batch.clear();
}

}  // namespace

ImportResult import_archive(HistoryArchive& archive, const fs::path& file) {
  std::error_code error;
  if (fs::equivalent(file, archive.file(), error)) {
    throw std::runtime_error(fmt::format("{} is this archive itself",
                                         show_control_characters(file.string(), LineBreaks::SHOW)));
  }
  HistoryArchive other = HistoryArchive::open_other(file);
  ImportResult result;
  std::vector<HistoryRecord> batch;
  const bool read_all = other.scan([&](const HistoryRecord& record) {
    ++result.found;
    batch.push_back(record);
    if (batch.size() >= kBatchRecords) flush(archive, batch, result);
  });
  flush(archive, batch, result);
  if (!read_all) {
    std::vector<std::string> notices = other.take_notices();
    throw std::runtime_error(notices.empty() ? "the archive could not be read to its end"
                                             : notices.front());
  }
  return result;
}

ImportResult import_log_folder(HistoryArchive& archive, const fs::path& folder,
                               const std::string& machine) {
  check_claude_home_readable({folder});
  IncrementalReader reader(folder);
  reader.read(std::nullopt);
  ImportResult result;
  HistoryUpdate update;
  for (const auto& [path, memory] : reader.pass_files()) {
    add_new_records(update, *path, *memory, nullptr, machine);
    if (update.records.size() >= kBatchRecords) flush(archive, update.records, result);
  }
  flush(archive, update.records, result);
  // A record met in several files is one record.
  result.found = static_cast<std::int64_t>(reader.entry_count());
  return result;
}

}  // namespace quarsmith
