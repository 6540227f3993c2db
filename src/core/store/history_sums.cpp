#include "core/store/history_sums.h"

#include <filesystem>
#include <string>
#include <unordered_map>

#include "core/store/history_updates.h"

namespace quarsmith {

std::vector<SpanSum> sum_records(const std::vector<HistoryRecord>& records,
                                 const std::vector<TimeSpan>& spans) {
  std::vector<UsageEntry> entries;
  std::vector<ResponseDetails> details;
  entries.reserve(records.size());
  details.reserve(records.size());
  SharedTexts texts;
  // The lines view the folders' names, kept once each.
  std::unordered_map<std::string, std::string> folders;
  std::vector<ResponseLine> lines;
  lines.reserve(records.size());
  for (const HistoryRecord& record : records) {
    entries.push_back(usage_entry(record));
    details.push_back(response_details(record, texts));
    auto folder = folders.find(record.log_file);
    if (folder == folders.end()) {
      folder =
          folders
              .emplace(record.log_file,
                       std::filesystem::path(record.log_file).parent_path().filename().string())
              .first;
    }
    lines.push_back({nullptr, nullptr, folder->second, record.machine});
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lines[i].entry = &entries[i];
    lines[i].details = &details[i];
  }
  return span_sums(lines, spans);
}

}  // namespace quarsmith
