#pragma once

// Log lines as the provider bills them: the assistant writes one API
// response as several lines (one per content block, the streaming ones with
// a partial output count), and a resumed conversation copies earlier lines
// into a new file. Here every response becomes one record. Pure: lines come
// in, responses go out; the reports and anything that keeps records sum
// these.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/usage.h"

namespace quarsmith {

/// One usage line with the log folder it was read from.
struct ResponseLine {
  const UsageEntry* entry = nullptr;
  /// What the line gave beside its entry; null counts as nothing.
  const ResponseDetails* details = nullptr;
  /// The name of the folder holding the line's file ("-src-app").
  std::string_view log_folder;
  /// The machine the line was read on.
  std::string_view machine = {};
};

/// The line's details, empty ones where it has none.
const ResponseDetails& details_of(const ResponseLine& line);

/// One API response.
struct BilledResponse {
  /// Its earliest line's time: the day it counts on.
  Instant timestamp;
  /// The line whose figures count: the largest output count, of equal ones
  /// the latest.
  const UsageEntry* figures = nullptr;
  /// That line's details.
  const ResponseDetails* details = nullptr;
  /// Its working folder as the first line naming one gives it, else the log
  /// folder of its earliest line; a view of the lines' texts.
  std::string_view project;
  /// The machine of its earliest line.
  std::string_view machine = {};
};

/// The model as the line names it, or its class's id for a record made
/// without one.
std::string_view logged_model(const UsageEntry& entry, const ResponseDetails& details);

/// Whether a line stands for no response at all: the error placeholder the
/// assistant logs with model "<synthetic>" and all-zero usage.
bool is_placeholder(const UsageEntry& entry, const ResponseDetails& details);

/// The responses of `lines`, which hold no two lines of one record key (the
/// reader's duplicates already dropped), in any order. Lines of one
/// response key (the same response id and request id, across files too; an
/// id alone and a request id alone are keys of their own) are one response;
/// a line with neither is a response of its own. Placeholders are left out. In the order of their
/// times, ties in the order of their first lines, so that sums over them come out the same every
/// run.
std::vector<BilledResponse> billed_responses(std::span<const ResponseLine> lines);

}  // namespace quarsmith
