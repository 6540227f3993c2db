#include "core/store/history_sums.h"

#include <algorithm>
#include <filesystem>

namespace quarsmith {

void RecordSums::add(const HistoryRecord& record) {
  // The sums need neither the request nor the message ids.
  entries_.push_back({record.timestamp, ModelType::from_string(record.model), record.tokens,
                      record.cost_usd, std::nullopt, std::nullopt});
  details_.push_back(response_details(record, texts_));
  auto folder = folders_.find(record.log_file);
  if (folder == folders_.end()) {
    folder = folders_
                 .emplace(record.log_file,
                          std::filesystem::path(record.log_file).parent_path().filename().string())
                 .first;
  }
  auto machine = std::find(machines_.begin(), machines_.end(), record.machine);
  if (machine == machines_.end()) machine = machines_.insert(machines_.end(), record.machine);
  places_.emplace_back(folder->second, *machine);
}

std::vector<SpanSum> RecordSums::sums(const std::vector<TimeSpan>& spans) const {
  std::vector<ResponseLine> lines;
  lines.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    lines.push_back({&entries_[i], &details_[i], places_[i].first, places_[i].second});
  }
  return span_sums(lines, spans);
}

std::vector<SpanSum> sum_records(const std::vector<HistoryRecord>& records,
                                 const std::vector<TimeSpan>& spans) {
  RecordSums sums;
  for (const HistoryRecord& record : records) sums.add(record);
  return sums.sums(spans);
}

}  // namespace quarsmith
