#pragma once

// Themes recolour the dashboard, its splash and its goodbye lines. The screen
// is composed in the cyberpunk colours of ansi.h and the console's style tags
// name their cyberpunk look; a theme is a table from each of those styles to
// what it writes instead. Layout never depends on the theme, and cyberpunk is
// the identity, so the default screen stays exactly as it always was.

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

/// What `theme` writes in place of `sgr`, one of the screen's colour and
/// style sequences of ansi.h. Any other sequence passes unchanged.
std::string_view themed_sgr(Theme theme, std::string_view sgr);

/// `screen` with every SGR sequence (ESC, "[", digits and ";", "m") passed
/// through themed_sgr; everything else, hyperlinks included, stays byte for
/// byte, so widths and line breaks do not change.
std::string apply_theme(std::string_view screen, Theme theme);

/// SGR parameters that the console style tag `tag` ("bold", "dim", "red",
/// "yellow", "bright_green") stands for in `theme`; empty for other names.
std::string_view markup_parameters(Theme theme, std::string_view tag);

}  // namespace quarsmith
