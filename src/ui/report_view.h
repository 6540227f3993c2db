#pragma once

// A report's figures as a boxed table for the terminal and as one JSON
// document: text from figures it is given, no output of its own.

#include <string>

#include "core/sessions/report.h"

namespace quarsmith {

/// Tables at least this wide show every column; narrower ones fold the two
/// cache columns into one and leave out the model list.
inline constexpr int REPORT_FULL_WIDTH = 100;

/// `report` as a table in the dashboard's box lines, no wider than `columns`:
/// every column from REPORT_FULL_WIDTH on, else the cache columns folded and
/// no model list, else only the period, the weighted tokens and the cost (a
/// window's share and note instead of its cost), else only the period and
/// the weighted tokens (a window's share); a title wider than the figures is
/// cut to fit. Where even that is too wide, each line is cut at `columns`
/// (ending in "…", without colours). One line per row, a line per model
/// under each with `by_model`, a totals line last. Colours only with
/// `color`. Ends with a line feed.
std::string format_report_table(const Report& report, int columns, bool by_model, bool color);

/// `report` as one JSON document (ending with a line feed): the period, the
/// range, the rows and the totals, every figure a JSON number, costs as
/// summed; `by_model` adds each row's lines per model.
std::string format_report_json(const Report& report, bool by_model);

}  // namespace quarsmith
