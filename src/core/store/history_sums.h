#pragma once

// The archive's records summed over spans of time, as it keeps them for
// the past no log reaches: the same responses and lines a report would count from the records
// themselves.

#include <vector>

#include "core/sessions/span_sums.h"
#include "core/store/history_archive.h"
#include "models/instant.h"

namespace quarsmith {

/// The sums (span_sums) over `spans` of `records`, which hold every record
/// within RESPONSE_REACH either side of them.
std::vector<SpanSum> sum_records(const std::vector<HistoryRecord>& records,
                                 const std::vector<TimeSpan>& spans);

}  // namespace quarsmith
