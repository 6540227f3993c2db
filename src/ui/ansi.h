#pragma once

// Every terminal escape sequence the program writes has its name here, so the
// screen code composes names and never spells raw bytes.

#include <string>
#include <string_view>

namespace quarsmith {

/// The escape character that opens every sequence below.
inline constexpr char ESC[] = "\x1b";
/// Control Sequence Introducer: opens SGR, cursor and erase sequences; the
/// styled console puts its own SGR parameters after it.
inline constexpr char CSI[] = "\x1b[";

// Colours of the dashboard, each an SGR sequence. They are plain character
// arrays so that `std::string + GREEN` and `GREEN + std::string` both work.

/// Ends every colour and style.
inline constexpr char RESET[] = "\x1b[0m";
/// Faint text: box borders, footer.
inline constexpr char DIM[] = "\x1b[2m";
/// Bold on its own, for styled console output.
inline constexpr char BOLD[] = "\x1b[1m";
/// Blinking text: the countdown in its last minute.
inline constexpr char BLINK[] = "\x1b[5m";
/// Bright red foreground.
inline constexpr char RED[] = "\x1b[91m";
/// Bright green foreground.
inline constexpr char GREEN[] = "\x1b[92m";
/// Bright yellow foreground.
inline constexpr char YELLOW[] = "\x1b[93m";
/// Bright cyan foreground.
inline constexpr char CYAN[] = "\x1b[96m";
/// Bold bright green: banner title, status word, link label. Not the same as
/// `GREEN`, which is merely bright.
inline constexpr char BRIGHT_GREEN[] = "\x1b[1;92m";

// What the themes write instead of the colours above (see theme.h).

/// Green foreground of normal strength: normal text in the matrix theme.
inline constexpr char PLAIN_GREEN[] = "\x1b[32m";
/// Faint green: frames and labels in the matrix theme.
inline constexpr char DIM_GREEN[] = "\x1b[2;32m";

/// Moves the cursor to the top left corner.
inline constexpr char CURSOR_HOME[] = "\x1b[H";
/// Clears the whole screen; the cursor stays where it is.
inline constexpr char CLEAR_SCREEN[] = "\x1b[2J";
/// Hides the cursor.
inline constexpr char CURSOR_HIDE[] = "\x1b[?25l";
/// Shows the cursor again.
inline constexpr char CURSOR_SHOW[] = "\x1b[?25h";
/// Switches to the alternate screen, keeping the normal one for later.
inline constexpr char ALT_SCREEN_ON[] = "\x1b[?1049h";
/// Returns to the normal screen as it was before `ALT_SCREEN_ON`.
inline constexpr char ALT_SCREEN_OFF[] = "\x1b[?1049l";

/// String terminator (ESC, backslash) that closes an OSC sequence.
inline constexpr char STRING_TERMINATOR[] = "\x1b\\";
/// Start of an OSC 8 hyperlink, before its target (no parameters).
inline constexpr char OSC8_PREFIX[] = "\x1b]8;;";
/// Ends the text of an OSC 8 hyperlink: the prefix with an empty target.
inline constexpr char OSC8_END[] = "\x1b]8;;\x1b\\";

/// The terminal bell.
inline constexpr char BELL[] = "\a";
/// Start of an OSC 777 desktop notification (rxvt, foot, WezTerm, kitty's
/// peers), before "TITLE;BODY" and the string terminator.
inline constexpr char OSC777_NOTIFY_PREFIX[] = "\x1b]777;notify;";
/// Start of an OSC 9 notification (iTerm2, Windows Terminal, ConEmu), before
/// its body and the string terminator.
inline constexpr char OSC9_PREFIX[] = "\x1b]9;";
/// Start of tmux's passthrough: a DCS whose body, its escapes doubled, tmux
/// hands to the terminal outside; closed by the string terminator.
inline constexpr char TMUX_PASSTHROUGH_PREFIX[] = "\x1bPtmux;";

/// `sequence` wrapped for tmux's passthrough, each ESC in it doubled.
inline std::string tmux_passthrough(std::string_view sequence) {
  std::string out(TMUX_PASSTHROUGH_PREFIX);
  for (const char c : sequence) {
    out += c;
    if (c == ESC[0]) out += c;
  }
  out += STRING_TERMINATOR;
  return out;
}

/// Opens an OSC 8 hyperlink to `target`; the text that follows, up to
/// `OSC8_END`, becomes the clickable label.
inline std::string osc8_begin(std::string_view target) {
  std::string out(OSC8_PREFIX);
  out += target;
  out += STRING_TERMINATOR;
  return out;
}

/// `text` without its escape sequences, for a terminal that understands
/// none (TERM=dumb): CSI sequences (styles, cursor moves) and OSC sequences
/// (links, whose labels stay) are dropped; everything else stays.
inline std::string without_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '\x1b' || pos + 1 >= text.size()) {
      out += text[pos++];
      continue;
    }
    if (text[pos + 1] == '[') {
      // Parameters and intermediates up to the final byte (@ to ~).
      pos += 2;
      while (pos < text.size() && (text[pos] < '@' || text[pos] > '~')) ++pos;
      ++pos;
    } else if (text[pos + 1] == ']') {
      // Up to the string terminator (ESC backslash) or a bell.
      pos += 2;
      while (pos < text.size() && text[pos] != '\a' &&
             !(text[pos] == '\x1b' && pos + 1 < text.size() && text[pos + 1] == '\\')) {
        ++pos;
      }
      pos += pos < text.size() && text[pos] == '\a' ? 1 : 2;
    } else {
      pos += 2;
    }
  }
  return out;
}

}  // namespace quarsmith
