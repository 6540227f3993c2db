#pragma once

// A report's figures as a boxed table for the terminal and as one JSON
// document: text from figures it is given, no output of its own.

#include <string>

#include "core/sessions/report.h"

namespace quarsmith {

/// Tables at least this wide show every column; narrower ones fold the two
/// cache columns into one and leave out the model list.
inline constexpr int REPORT_FULL_WIDTH = 100;

/// The lines under each row: per model, per project, or per project and
/// within each per model.
struct ReportBreakdown {
  bool by_model = false;
  bool by_project = false;
  /// The rows' groups are machines (ReportInput::by_machine), shown as the
  /// projects are, and named "by_machine" in JSON.
  bool by_machine = false;
};

/// `report` as a table in the dashboard's box lines, no wider than `columns`:
/// every column from REPORT_FULL_WIDTH on, else the cache columns folded and
/// no model list, else only the period, the weighted tokens and the cost (a
/// window's share and note instead of its cost), else only the period and
/// the weighted tokens (a window's share); a title wider than the figures is
/// cut to fit. Where even that is too wide, each line is cut at `columns`
/// (ending in "…", without colours). One line per row, the lines `breakdown`
/// asks for under each (the models of each project indented below it), a
/// totals line last. Colours only with `color`. Ends with a line feed.
std::string format_report_table(const Report& report, int columns, const ReportBreakdown& breakdown,
                                bool color);

/// `report` as one JSON document (ending with a line feed): the period, the
/// range, the rows, the responses without a known price and the totals,
/// every figure a JSON number (token sums exact integers, costs as summed);
/// `breakdown` adds each row's objects per model or per project.
std::string format_report_json(const Report& report, const ReportBreakdown& breakdown);

}  // namespace quarsmith
