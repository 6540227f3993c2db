#include "ui/report_view.h"

#include <fmt/format.h>

#include <algorithm>

#include "ui/ansi.h"
#include "ui/box_helper.h"
#include "ui/document_text.h"
#include "utils/numbers.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

// How much of a row a layout shows, widest first.
enum class Layout { FULL, FOLDED, NARROW, MINIMAL };

struct Column {
  std::string header;
  // Figures line up on the right; the label, the models and the note are created with false.
  bool right = true;
};

// One line of the table's body: its cells and the colour of the whole line.
struct Line {
  // One entry for each column, with an empty string where a line has nothing to show.
  std::vector<std::string> cells;
  std::string colour;
};

std::string cost_text(double cost) {
  return "$" + format_grouped_fixed(cost, 2);
}

// Model and project names come from the logs: shown, never obeyed.
std::string shown(std::string_view name) {
  return show_control_characters(name, LineBreaks::SHOW);
}

std::string model_list(const std::vector<std::string>& models) {
  std::string text;
  for (const std::string& model : models) {
    if (!text.empty()) text += ", ";
    text += shown(model);
  }
  return text;
}

// The dashboard's weighted tokens, exactly: a whole number of fifths.
std::string exact_weighted(std::int64_t fifths) {
  const std::int64_t whole = fifths / 5;
  const std::int64_t rest = fifths % 5;
  return rest == 0 ? std::to_string(whole) : fmt::format("{}.{}", whole, rest * 2);
}

void append_json_text(std::string& out, std::string_view text) {
  append_json_quoted(out, text);
}

// Windows leave the switch and take the return at the end, which also gives the function a result
// on every path.
std::string_view period_header(ReportPeriod period) {
  switch (period) {
    case ReportPeriod::DAILY:
      return "Day";
    case ReportPeriod::WEEKLY:
      return "Week";
    case ReportPeriod::MONTHLY:
      return "Month";
    case ReportPeriod::WINDOWS:
      break;
  }
  return "Window start";
}

std::string title_of(const Report& report) {
  std::string title;
  switch (report.period) {
    case ReportPeriod::DAILY:
      title = "Usage by day";
      break;
    case ReportPeriod::WEEKLY:
      title = "Usage by ISO week";
      break;
    case ReportPeriod::MONTHLY:
      title = "Usage by month";
      break;
    case ReportPeriod::WINDOWS:
      // Only this title names the plan and the allowance, as the share column is measured against
      // them.
      title = fmt::format("Five-hour windows · {} {}", plan_display_name(report.plan.plan),
                          format_grouped(report.allowance));
      break;
  }
  return title;
}

std::string range_text(const DayRange& range) {
  // Has to come before the general case, or a single day would read as "day to day".
  if (range.since && range.until && *range.since == *range.until) return format_day(*range.since);
  if (range.since && range.until) {
    return format_day(*range.since) + " to " + format_day(*range.until);
  }
  if (range.since) return "from " + format_day(*range.since);
  if (range.until) return "until " + format_day(*range.until);
  // Open at both ends: the empty text tells table_in to leave the range out of the title.
  return {};
}

std::vector<Column> columns_of(ReportPeriod period, Layout layout) {
  std::vector<Column> columns{{std::string(period_header(period)), false}};
  if (period == ReportPeriod::WINDOWS) {
    if (layout == Layout::MINIMAL) {
      columns.push_back({"Share"});
      return columns;
    }
    columns.insert(columns.end(), {{"Weighted"}, {"Share"}});
    if (layout != Layout::NARROW) columns.push_back({"Cost"});
    if (layout == Layout::FULL) columns.push_back({"Models", false});
    columns.push_back({"Note", false});
    return columns;
  }
  if (layout == Layout::MINIMAL) {
    columns.push_back({"Weighted"});
    return columns;
  }
  if (layout == Layout::FULL) {
    columns.insert(columns.end(), {{"Input"}, {"Output"}, {"Cache write"}, {"Cache read"}});
  } else if (layout == Layout::FOLDED) {
    columns.insert(columns.end(), {{"Input"}, {"Output"}, {"Cache w+r"}});
  }
  // The tokens and the cost are billed; the weighted figure is the
  // dashboard's own measure, per line, and the header says so.
  columns.insert(columns.end(), {{"Dash. weighted"}, {"Cost"}});
  if (layout == Layout::FULL) columns.push_back({"Models", false});
  return columns;
}

// The combined case is tested first; otherwise a running window over its allowance would show only
// one of the two facts.
std::string note_of(const ReportRow& row) {
  if (row.running && row.over_allowance) return "running, over";
  if (row.running) return "running";
  return row.over_allowance ? "over" : "";
}

// The cells of one line. `row` is null for a line that only carries
// `figures` (a model's line, the totals).
std::vector<std::string> cells_of(ReportPeriod period, Layout layout, std::string label,
                                  const UsageFigures& figures, const ReportRow* row, bool models) {
  std::vector<std::string> cells{std::move(label)};
  const TokenCount& t = figures.tokens;
  if (period == ReportPeriod::WINDOWS) {
    if (layout == Layout::MINIMAL) {
      cells.push_back(row ? format_share(row->share_percent, 1) + "%" : "");
      return cells;
    }
    cells.push_back(format_grouped_fixed(figures.weighted_tokens(), 0));
    cells.push_back(row ? format_share(row->share_percent, 1) + "%" : "");
    if (layout != Layout::NARROW) cells.push_back(cost_text(figures.cost_usd()));
    if (layout == Layout::FULL) cells.push_back(models ? model_list(figures.models) : "");
    cells.push_back(row ? note_of(*row) : "");
    return cells;
  }
  if (layout == Layout::FULL) {
    for (const std::int64_t n :
         {t.input_tokens, t.output_tokens, t.cache_write_tokens, t.cache_read_tokens}) {
      cells.push_back(format_grouped(n));
    }
  } else if (layout == Layout::FOLDED) {
    for (const std::int64_t n :
         {t.input_tokens, t.output_tokens, t.cache_write_tokens + t.cache_read_tokens}) {
      cells.push_back(format_grouped(n));
    }
  }
  cells.push_back(format_grouped_fixed(figures.weighted_tokens(), 0));
  if (layout == Layout::MINIMAL) return cells;
  cells.push_back(cost_text(figures.cost_usd()));
  if (layout == Layout::FULL) cells.push_back(models ? model_list(figures.models) : "");
  return cells;
}

// Being over the allowance outranks running, so a window that is both is red.
std::string row_colour(const ReportRow& row) {
  if (row.over_allowance) return RED;
  return row.running ? GREEN : "";
}

std::vector<Line> body_of(const Report& report, Layout layout, const ReportBreakdown& breakdown) {
  std::vector<Line> lines;
  const auto add_models = [&](const std::vector<ModelFigures>& models, std::string_view indent) {
    for (const ModelFigures& model : models) {
      lines.push_back({cells_of(report.period, layout, std::string(indent) + shown(model.model),
                                model.figures, nullptr, false),
                       DIM});
    }
  };
  for (const ReportRow& row : report.rows) {
    lines.push_back(
        {cells_of(report.period, layout, row.period, row.figures, &row, true), row_colour(row)});
    if (breakdown.by_project || breakdown.by_machine) {
      for (const ProjectFigures& project : row.by_project) {
        lines.push_back({cells_of(report.period, layout, "  " + shown(project.project),
                                  project.figures, nullptr, !breakdown.by_model),
                         ""});
        if (breakdown.by_model) add_models(project.by_model, "    ");
      }
    } else if (breakdown.by_model) {
      add_models(row.by_model, "  ");
    }
  }
  return lines;
}

std::string join_cells(const std::vector<std::string>& cells, const std::vector<Column>& columns,
                       const std::vector<int>& widths) {
  std::string text;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) text += "  ";
    // Measured in terminal columns, not bytes, so multi-byte characters do not shift the table.
    // The difference is never negative, because the widths were taken from these same cells.
    const std::string pad = repeat(" ", widths[i] - get_display_width(cells[i]));
    text += columns[i].right ? pad + cells[i] : cells[i] + pad;
  }
  // The last column is the model list or the note: no padding after it.
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string paint(std::string_view colour, const std::string& text) {
  // Without a colour no RESET is added either, so plain lines carry no escape codes.
  return colour.empty() ? text : std::string(colour) + text + RESET;
}

// The table in one layout, no wider than `columns` for the title's sake
// where the figures fit; `width` learns how wide it came out.
std::string table_in(const Report& report, Layout layout, const ReportBreakdown& breakdown,
                     int max_width, int& width) {
  const std::vector<Column> columns = columns_of(report.period, layout);
  std::vector<std::string> header;
  header.reserve(columns.size());
  for (const Column& column : columns) header.push_back(column.header);
  const std::vector<Line> body = body_of(report, layout, breakdown);
  const std::vector<std::string> totals =
      cells_of(report.period, layout, "Total", report.totals, nullptr, true);

  std::vector<int> widths(columns.size(), 0);
  const auto measure = [&widths](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i)
      widths[i] = std::max(widths[i], get_display_width(cells[i]));
  };
  measure(header);
  measure(totals);
  for (const Line& line : body) measure(line.cells);

  std::string empty_note = report.rows.empty() ? "No usage in this range" : "";
  int content = static_cast<int>(columns.size() - 1) * 2;
  for (const int w : widths) content += w;
  content = std::max(content, get_display_width(empty_note));
  std::string title = title_of(report);
  if (const std::string range = range_text(report.range); !range.empty()) {
    title += " · " + range;
  }
  // Room for the title and at least one stroke of the top line after it; a
  // title wider than the figures is cut rather than widen the table past
  // the terminal.
  if (content + 4 <= max_width && get_display_width(title) + 6 > max_width) {
    title = cut_to_columns(title, std::max(max_width - 6, 1));
  }
  content = std::max(content, get_display_width(title) + 2);
  width = content + 4;

  const std::string rule = paint(DIM, "├" + repeat("─", width - 2) + "┤");
  std::string text = create_box_top(title, width) + "\n";
  text += create_box_middle(paint(BOLD, join_cells(header, columns, widths)), width) + "\n";
  text += rule + "\n";
  for (const Line& line : body) {
    text += create_box_middle(paint(line.colour, join_cells(line.cells, columns, widths)), width) +
            "\n";
  }
  if (!empty_note.empty()) text += create_box_middle(paint(DIM, empty_note), width) + "\n";
  text += rule + "\n";
  text += create_box_middle(paint(BOLD, join_cells(totals, columns, widths)), width) + "\n";
  text += create_box_bottom(width) + "\n";
  return text;
}

// Field names say the measure: "billed_" figures count each response once
// at list prices, "dashboard_weighted" each line in the dashboard's units.
void append_figures(std::string& out, const UsageFigures& f) {
  out += fmt::format(
      R"("responses": {}, "billed_input": {}, "billed_output": {}, "billed_cache_write": {}, )"
      R"("billed_cache_read": {}, "billed_cost_usd": {}, "dashboard_weighted": {})",
      f.responses, f.tokens.input_tokens, f.tokens.output_tokens, f.tokens.cache_write_tokens,
      f.tokens.cache_read_tokens, format_shortest(f.cost_usd()), exact_weighted(f.weighted_fifths));
}

void append_models(std::string& out, const std::vector<std::string>& models) {
  out += R"(, "models": [)";
  for (std::size_t i = 0; i < models.size(); ++i) {
    if (i > 0) out += ", ";
    append_json_text(out, models[i]);
  }
  out += "]";
}

void append_by_model(std::string& out, const std::vector<ModelFigures>& models) {
  out += R"(, "by_model": [)";
  for (std::size_t i = 0; i < models.size(); ++i) {
    out += i > 0 ? R"(, {"model": )" : R"({"model": )";
    append_json_text(out, models[i].model);
    out += ", ";
    append_figures(out, models[i].figures);
    out += "}";
  }
  out += "]";
}

std::string json_day(const std::optional<std::chrono::local_days>& day) {
  return day ? json_quote(format_day(*day)) : "null";
}

std::string row_json(const Report& report, const ReportRow& row, const ReportBreakdown& breakdown) {
  std::string out = fmt::format(R"({{"period": "{}", )", row.period);
  if (report.period == ReportPeriod::WINDOWS) {
    out += fmt::format(R"("start": {}, )", json_quote(format_instant_iso(row.start)));
  }
  append_figures(out, row.figures);
  append_models(out, row.figures.models);
  if (report.period == ReportPeriod::WINDOWS) {
    out += fmt::format(R"(, "share_percent": {}, "over_allowance": {}, "running": {})",
                       format_shortest(row.share_percent), row.over_allowance, row.running);
  }
  if (breakdown.by_project || breakdown.by_machine) {
    const std::string_view group = breakdown.by_machine ? "machine" : "project";
    out += fmt::format(R"(, "by_{}": [)", group);
    for (std::size_t i = 0; i < row.by_project.size(); ++i) {
      const ProjectFigures& project = row.by_project[i];
      out += fmt::format(R"({}{{"{}": )", i > 0 ? ", " : "", group);
      append_json_text(out, project.project);
      out += ", ";
      append_figures(out, project.figures);
      append_models(out, project.figures.models);
      if (breakdown.by_model) append_by_model(out, project.by_model);
      out += "}";
    }
    out += "]";
  } else if (breakdown.by_model) {
    append_by_model(out, row.by_model);
  }
  return out + "}";
}

}  // namespace

std::string format_report_table(const Report& report, int columns, const ReportBreakdown& breakdown,
                                bool color) {
  std::string text;
  int width = 0;
  for (const Layout layout : {Layout::FULL, Layout::FOLDED, Layout::NARROW, Layout::MINIMAL}) {
    if (layout == Layout::FULL && columns < REPORT_FULL_WIDTH) continue;
    text = table_in(report, layout, breakdown, columns, width);
    if (width <= columns) break;
  }
  if (width <= columns) return color ? text : strip_ansi(text);
  // Narrower than the narrowest table: every line is cut at the edge, so
  // that none wraps; colours would be cut apart with it.
  std::string cut;
  std::size_t start = 0;
  const std::string plain = strip_ansi(text);
  for (std::size_t end = plain.find('\n'); end != std::string::npos;
       start = end + 1, end = plain.find('\n', start)) {
    cut += cut_to_columns(std::string_view(plain).substr(start, end - start), columns) + "\n";
  }
  return cut;
}

std::string format_report_json(const Report& report, const ReportBreakdown& breakdown) {
  std::string out = fmt::format("{{\n  \"report\": \"{}\",\n  \"since\": {},\n  \"until\": {},\n",
                                to_string(report.period), json_day(report.range.since),
                                json_day(report.range.until));
  if (report.period == ReportPeriod::WINDOWS) {
    out += fmt::format("  \"plan\": {},\n  \"allowance\": {},\n",
                       report.plan.plan ? json_quote(*report.plan.plan) : "null", report.allowance);
  }
  out += "  \"rows\": [";
  for (std::size_t i = 0; i < report.rows.size(); ++i) {
    out += (i > 0 ? ",\n    " : "\n    ") + row_json(report, report.rows[i], breakdown);
  }
  out += report.rows.empty() ? "],\n" : "\n  ],\n";
  out += fmt::format("  \"unpriced_responses\": {},\n", report.unpriced_responses);
  out += "  \"totals\": {";
  append_figures(out, report.totals);
  append_models(out, report.totals.models);
  return out + "}\n}\n";
}

}  // namespace quarsmith
