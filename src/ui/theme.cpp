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

// Matrix: what is bright or alarming becomes bright green, bold where it was
// red; what is plainly green becomes normal green; frames and labels dim
// green. So the bands of the usage bar (green, yellow, red) and of the
// countdown stay apart by brightness. Minimal keeps bold for what is bold or
// alarming and drops every colour.
constexpr Palette kCyberpunk{RESET, DIM, BOLD, BLINK, RED, GREEN, YELLOW, CYAN, BRIGHT_GREEN};
constexpr Palette kMatrix{RESET,       DIM_GREEN, BOLD,  BLINK,       BRIGHT_GREEN,
                          PLAIN_GREEN, GREEN,     GREEN, BRIGHT_GREEN};
constexpr Palette kMinimal{RESET, DIM, BOLD, BLINK, BOLD, kNothing, kNothing, kNothing, BOLD};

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

const Palette& palette(Theme theme) {
  switch (theme) {
    case Theme::MATRIX:
      return kMatrix;
    case Theme::MINIMAL:
      return kMinimal;
    case Theme::CYBERPUNK:
      break;
  }
  return kCyberpunk;
}

std::string_view markup_parameters(Theme theme, std::string_view tag) {
  for (const MarkupStyle& style : kMarkupStyles) {
    if (style.tag == tag) return for_theme(style, theme);
  }
  return {};
}

}  // namespace quarsmith
