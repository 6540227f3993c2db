#pragma once

// The archive's records summed over spans of time, as it keeps them for the
// past no log reaches: the same responses and lines a report would count
// from the records themselves.

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/sessions/span_sums.h"
#include "core/store/history_archive.h"
#include "core/store/history_updates.h"
#include "models/instant.h"

namespace quarsmith {

/// Records taken in one by one, kept only as far as their sums need them.
class RecordSums {
 public:
  void add(const HistoryRecord& record);
  /// The sums (span_sums) over `spans` of the records added, which hold
  /// every record within RESPONSE_REACH either side of them.
  std::vector<SpanSum> sums(const std::vector<TimeSpan>& spans) const;

 private:
  std::vector<UsageEntry> entries_;
  std::vector<ResponseDetails> details_;
  /// The log folder and machine of each entry, views of the texts below.
  std::vector<std::pair<std::string_view, std::string_view>> places_;
  SharedTexts texts_;
  std::unordered_map<std::string, std::string> folders_;
  std::deque<std::string> machines_;
};

/// The same for records at hand.
std::vector<SpanSum> sum_records(const std::vector<HistoryRecord>& records,
                                 const std::vector<TimeSpan>& spans);

}  // namespace quarsmith
