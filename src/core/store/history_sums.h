#pragma once

// The archive's records summed by quarter hour, as its sealed past keeps
// them: the same responses and lines a report would count from the records
// themselves.

#include <vector>

#include "core/sessions/slot_sums.h"
#include "core/store/history_archive.h"
#include "models/instant.h"

namespace quarsmith {

/// The sums (slot_sums) over [from, to) of `records`, which hold every
/// record within RESPONSE_REACH either side of that stretch.
std::vector<SlotSum> sum_records(const std::vector<HistoryRecord>& records, UtcTime from,
                                 UtcTime to);

}  // namespace quarsmith
