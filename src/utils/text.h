#pragma once

#include <string>
#include <string_view>

// The case helpers sit in the lowest layer, where model names are matched.
#include "models/ascii.h"

namespace quarsmith {

/// Whether line feeds and tabs in outside text may reach the terminal: yes in
/// messages that run over several lines, no in names and paths.
enum class LineBreaks { KEEP, SHOW };

/// Outside text with C0 and C1 control characters and bytes that are not
/// valid UTF-8 shown as \xNN instead of reaching the terminal; line feeds and
/// tabs stay unless `line_breaks` is SHOW.
std::string show_control_characters(std::string_view text,
                                    LineBreaks line_breaks = LineBreaks::KEEP);

}  // namespace quarsmith
