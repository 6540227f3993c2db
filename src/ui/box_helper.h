#pragma once

// Terminal width of coloured UTF-8 text and the three kinds of box line the
// dashboard is drawn with. Pure functions: no state, no output, no failures.

#include <string>
#include <string_view>

#include "ui/ansi.h"

namespace quarsmith {

/// Width of the dashboard and of each of its boxes, in terminal columns.
inline constexpr int BOX_WIDTH = 68;

/// `text` without its SGR sequences (ESC, "[", any run of digits and ";",
/// then "m"), in one left-to-right pass. Nothing else is removed: cursor and
/// mode sequences and OSC 8 links stay in the text.
std::string strip_ansi(std::string_view text);

/// Whether `code_point` has the East_Asian_Width W or F in Unicode 14.0.
bool is_east_asian_wide(char32_t code_point);

/// Terminal columns that `text` takes once its SGR sequences are removed:
/// 2 for each listed dashboard emoji (a variation selector right after one is
/// absorbed), 2 for each wide or fullwidth code point and each code point from
/// U+1F300 to U+1F9FF, 1 for everything else, control characters, combining
/// marks and selectors included. Malformed UTF-8 counts 1 per maximal invalid
/// subpart, as if it were U+FFFD; the text is decoded before the colours are
/// removed, so bytes on either side of a colour never join into a character.
int get_display_width(std::string_view text);

/// `text` (no colours in it) when it fits `columns`; otherwise its longest
/// start, cut between code points, with "…" after it, `columns` wide at most.
std::string cut_to_columns(std::string_view text, int columns);

/// Top line of a box: `color` "┌─ " `title` " " then "─" up to `width`
/// columns, "┐", `RESET`. A title wider than `width` - 5 columns makes the
/// line wider than `width`. The title is inserted as given, colours and all.
std::string create_box_top(std::string_view title, int width = BOX_WIDTH,
                           std::string_view color = DIM);

/// Content line of a box: coloured "│", a space, `content`, spaces up to
/// `width` columns, a space, coloured "│". Content wider than `width` - 4
/// columns gets no padding and pushes the right border out.
std::string create_box_middle(std::string_view content, int width = BOX_WIDTH,
                              std::string_view color = DIM);

/// Bottom line of a box: `color` "└", `width` - 2 times "─", "┘", `RESET`.
std::string create_box_bottom(int width = BOX_WIDTH, std::string_view color = DIM);

}  // namespace quarsmith
