#include "ui/theme.h"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "models/ascii.h"
#include "ui/ansi.h"

namespace quarsmith {

namespace {

// Writes nothing: the text keeps whatever style is already in force, just as
// it keeps it when cyberpunk switches colour without a reset.
constexpr char kNothing[] = "";

struct ScreenStyle {
  std::string_view cyberpunk;
  std::string_view matrix;
  std::string_view minimal;
};

// Matrix: what is bright or alarming today becomes bright green, bold where it
// was red; what is plainly green becomes normal green; frames and labels dim
// green. So the bands of the usage bar (green, yellow, red) and of the
// countdown stay apart by brightness. Minimal keeps bold for what is bold or
// alarming and drops every colour.
constexpr std::array<ScreenStyle, 9> kScreenStyles{{
    {RESET, RESET, RESET},
    {DIM, DIM_GREEN, DIM},
    {BOLD, BOLD, BOLD},
    {BLINK, BLINK, BLINK},
    {RED, BRIGHT_GREEN, BOLD},
    {GREEN, PLAIN_GREEN, kNothing},
    {YELLOW, GREEN, kNothing},
    {CYAN, GREEN, kNothing},
    {BRIGHT_GREEN, BRIGHT_GREEN, BOLD},
}};

struct MarkupStyle {
  std::string_view tag;
  std::string_view cyberpunk;
  std::string_view matrix;
  std::string_view minimal;
};

// The console's tags by the same rule: bright_green is its highlight, so it
// stays bright in matrix and turns bold in minimal.
constexpr std::array<MarkupStyle, 5> kMarkupStyles{{
    {"bold", "1", "1", "1"},
    {"dim", "2", "2;32", "2"},
    {"red", "31", "1;92", "1"},
    {"yellow", "33", "92", "1"},
    {"bright_green", "92", "92", "1"},
}};

template <typename Style>
std::string_view for_theme(const Style& style, Theme theme) {
  switch (theme) {
    case Theme::MATRIX:
      return style.matrix;
    case Theme::MINIMAL:
      return style.minimal;
    case Theme::CYBERPUNK:
      break;
  }
  return style.cyberpunk;
}

bool is_sgr_parameter(char c) {
  return (c >= '0' && c <= '9') || c == ';';
}

}  // namespace

bool color_refused(const Environment& env) {
  const auto no_color = env.get("NO_COLOR");
  if (no_color && !no_color->empty()) return true;
  const auto force = env.get("FORCE_COLOR");
  return force && (*force == "0" || ascii_lower(*force) == "false");
}

bool color_forced(const Environment& env) {
  const auto force = env.get("FORCE_COLOR");
  return force && !force->empty() && !color_refused(env);
}

Theme screen_theme(Theme chosen, const Environment& env) {
  return color_refused(env) ? Theme::MINIMAL : chosen;
}

std::string_view themed_sgr(Theme theme, std::string_view sgr) {
  for (const ScreenStyle& style : kScreenStyles) {
    if (style.cyberpunk == sgr) return for_theme(style, theme);
  }
  return sgr;
}

std::string apply_theme(std::string_view screen, Theme theme) {
  std::string out;
  out.reserve(screen.size());
  std::size_t pos = 0;
  while (pos < screen.size()) {
    const std::size_t esc = screen.find('\x1b', pos);
    if (esc == std::string_view::npos) break;
    out.append(screen, pos, esc - pos);
    std::size_t end = esc + 1;
    if (end < screen.size() && screen[end] == '[') {
      ++end;
      while (end < screen.size() && is_sgr_parameter(screen[end])) ++end;
      if (end < screen.size() && screen[end] == 'm') {
        out += themed_sgr(theme, screen.substr(esc, end + 1 - esc));
        pos = end + 1;
        continue;
      }
    }
    // Not an SGR sequence (a hyperlink, say): the escape stays as it is.
    out += '\x1b';
    pos = esc + 1;
  }
  out.append(screen, pos);
  return out;
}

std::string_view markup_parameters(Theme theme, std::string_view tag) {
  for (const MarkupStyle& style : kMarkupStyles) {
    if (style.tag == tag) return for_theme(style, theme);
  }
  return {};
}

}  // namespace quarsmith
