#pragma once

// Themes colour the dashboard, its splash and its goodbye lines. The screen is
// composed of named colour roles and the console's text of style tags; a
// theme maps every role and every tag to what it writes. Layout never depends
// on the theme, and cyberpunk gives the colours of ansi.h, as it always did.

#include <string>
#include <string_view>

#include "core/settings/settings.h"
#include "utils/environment.h"

namespace quarsmith {

/// Whether the environment asks for no colour at all: NO_COLOR set and not
/// empty, or FORCE_COLOR set to "0" or "false" (any letter case), which by
/// common convention turn colour off rather than on.
bool color_refused(const Environment& env);

/// Whether the environment forces colour: FORCE_COLOR set and not empty,
/// unless color_refused.
bool color_forced(const Environment& env);

/// The theme the dashboard screen is drawn in: `chosen`, unless
/// color_refused, which asks for no colour whatever the theme.
Theme screen_theme(Theme chosen, const Environment& env);

/// The roles of the screen's colours, each the sequence a theme writes for
/// it; an empty one writes nothing, so the text keeps the style in force, as
/// it does when cyberpunk switches colour without a reset.
struct Palette {
  const char* reset;      ///< ends every colour and style
  const char* dim;        ///< box frames and labels, the footer
  const char* bold;       ///< bold on its own
  const char* blink;      ///< the countdown's last minute
  const char* alert;      ///< critical levels, "KEINE AKTIVE SESSION", ERROR
  const char* text;       ///< the banner's frame and the figures of a good level
  const char* warning;    ///< the middle bands, the predicted end, the cost
  const char* value;      ///< times, names and the time bar
  const char* highlight;  ///< the title, ONLINE, the link, the usage figures
};

/// The roles as `theme` writes them: cyberpunk's are the colours of ansi.h;
/// matrix writes shades of green only, so what differs by colour differs by
/// brightness (and blink); minimal writes no colour, only bold, dim and blink.
const Palette& palette(Theme theme);

/// SGR parameters that the console style tag `tag` ("bold", "dim", "red",
/// "yellow", "bright_green") stands for in `theme`; empty for other names.
std::string_view markup_parameters(Theme theme, std::string_view tag);

}  // namespace quarsmith
