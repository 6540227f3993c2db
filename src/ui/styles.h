#pragma once

// The pictures and the console of the program's own look: the banner's logo,
// the splash wolf, and the console made for the environment and theme.

#include <string_view>

#include "ui/console.h"
#include "utils/environment.h"

namespace quarsmith {

/// One-line logo of the start-up banner.
inline constexpr std::string_view QUAR_LOGO_SMALL = "[bright_green]🐺 QUARSMITH[/bright_green]";

/// Splash picture: a wolf drawn in braille cells, framed by blank lines, in
/// bright green. Printed centred, line by line.
extern const std::string_view QUAR_LOGO;

/// The themed console used by the log reader's progress output and the
/// dashboard: style tags on in the looks of `theme`, colour decided from the
/// terminal and environment.
Console create_console(const Environment& env, Theme theme = Theme::CYBERPUNK,
                       ConsoleStream stream = ConsoleStream::STDOUT);

}  // namespace quarsmith
