#pragma once

// How an alert reads and how it reaches a terminal. Its words come from
// the language's table (texts.h); the formatting is made here.

#include <string>
#include <string_view>

#include "core/sessions/alert_rule.h"
#include "ui/texts.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// The title of every desktop notification.
inline constexpr std::string_view ALERT_TITLE = "Quarsmith Monitor";

/// The alert in one short line of `language` (it fits the banner's status
/// line), for example "5h-Fenster 82% ≥ 80% (Offiziell) · Reset 15:00".
std::string alert_text(const Alert& alert, const LocalZone& zone,
                       Language language = Language::GERMAN);

/// The test alert that --alert-test raises, standing until `until`.
Alert test_alert(UtcTime until);

/// What the dashboard writes to raise an alert: the bell, then an OSC 777
/// notification of `title` and `body` and an OSC 9 one of "TITLE: BODY", each passed through
/// tmux's wrapping when `inside_tmux`. Control characters in the texts are
/// dropped, and the title loses its semicolons, so no text ends a sequence.
std::string terminal_alert(std::string_view title, std::string_view body, bool inside_tmux);

/// The banner line that shows `text` until the alert's period ends, framed
/// like the status line above it.
std::string alert_banner_line(std::string_view text);

}  // namespace quarsmith
