#pragma once

// The styled console: text with style tags ([bold], [red], ...) rendered in
// the chosen theme, centred lines, prompts and exception traces.

#include <exception>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ui/theme.h"
#include "utils/environment.h"
#include "utils/text.h"

namespace quarsmith {

/// Raised when standard input ends while a line is expected.
class EndOfInput : public std::runtime_error {
 public:
  EndOfInput() : std::runtime_error("EOF when reading a line") {}
};

/// Turns inline style tags ("[bold]...[/bold]", "[bright_green]", "[dim]",
/// "[yellow]", "[red]", and "[/]" for the innermost one) into SGR sequences, or
/// drops them when `color` is false. Each tag stands for what `theme` makes
/// of it. Anything else in square brackets stays as it is; a backslash before
/// a style tag makes it literal.
std::string render_markup(std::string_view markup, bool color, Theme theme = Theme::CYBERPUNK);

/// Makes outside text (paths, file names, error texts) safe to embed in markup:
/// style tags in it stay literal, and control characters and bytes that are
/// not UTF-8 are shown as \xNN instead of reaching the terminal. Names and
/// paths pass LineBreaks::SHOW, so a line feed in them is shown too.
std::string escape_markup(std::string_view raw, LineBreaks line_breaks = LineBreaks::KEEP);

/// Whether styled output should carry colour: color_refused turns it off
/// (NO_COLOR, or FORCE_COLOR 0 or false), color_forced forces it, TERM=dumb
/// turns it off, else it follows whether `is_terminal`.
bool color_enabled(const Environment& env, bool is_terminal);

/// A console that writes markup to a stream and reads answers from another.
class Console {
 public:
  /// `color` decides whether styles are written; `terminal` whether screen
  /// control (clear) is; `theme` what the style tags look like.
  Console(std::ostream& out, std::istream& in, bool color, bool terminal = false,
          Theme theme = Theme::CYBERPUNK)
      : out_(out), in_(in), color_(color), terminal_(terminal), theme_(theme) {}

  /// `markup` as this console writes it, without a line end.
  std::string render(std::string_view markup) const;
  /// Renders `markup` and ends it with a line feed.
  void print(std::string_view markup);
  /// Renders `markup` without a line end.
  void print_inline(std::string_view markup);
  /// Prints `prompt` without a line end and reads one line; the answer is the
  /// line without its line end. Throws EndOfInput when input has ended.
  std::string input(std::string_view prompt);
  /// Prints every line of `markup` centred in `width` columns.
  void print_centered(std::string_view markup, int width);
  /// Clears the screen and moves the cursor home (only on a terminal).
  void clear();
  /// Prints the error's type, message and any nested errors, in red.
  void print_exception(const std::exception& error);

  bool color() const { return color_; }
  std::ostream& stream() { return out_; }

 private:
  std::ostream& out_;
  std::istream& in_;
  bool color_;
  bool terminal_;
  Theme theme_;
};

/// Where a console writes: standard output, or standard error for a run
/// whose standard output carries a document (`--export -`).
enum class ConsoleStream { STDOUT, STDERR };

/// The entry's console on `stream`, with colour decided from the environment
/// and whether that stream is a terminal.
Console create_plain_console(const Environment& env, ConsoleStream stream = ConsoleStream::STDOUT);

}  // namespace quarsmith
