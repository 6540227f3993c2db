#pragma once

// Plain text helpers: repetition, escapes, control characters shown.

#include <cstdint>
#include <string>
#include <string_view>

// The case helpers sit in the lowest layer, where model names are matched.
#include "models/ascii.h"

namespace quarsmith {

/// `piece` repeated `count` times; empty for a count of 0 or less.
std::string repeat(std::string_view piece, std::int64_t count);

/// The two-character escape that JSON strings and TOML basic strings share
/// for `c`: \" \\ \b \t \n \f \r; empty for every other character. Other
/// control characters each format writes in its own way.
constexpr std::string_view short_escape(char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      return {};
  }
}

/// Whether line feeds and tabs in outside text may reach the terminal: yes in
/// messages that run over several lines, no in names and paths.
enum class LineBreaks { KEEP, SHOW };

/// Outside text with C0 and C1 control characters and bytes that are not
/// valid UTF-8 shown as \xNN instead of reaching the terminal; line feeds and
/// tabs stay unless `line_breaks` is SHOW.
std::string show_control_characters(std::string_view text,
                                    LineBreaks line_breaks = LineBreaks::KEEP);

}  // namespace quarsmith
