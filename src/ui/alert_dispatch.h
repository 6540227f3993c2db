#pragma once

// The channels an alert goes out by besides the terminal: the user's own
// alert command and, for the status line, the desktop's notify-send. Both
// run without a shell and within a time limit; what goes wrong comes back
// as lines for the debug log, never as an error.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/sessions/alert_rule.h"
#include "core/settings/alert_settings.h"
#include "ui/texts.h"
#include "utils/child_process.h"
#include "utils/environment.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// How long notify-send may take.
inline constexpr std::chrono::milliseconds NOTIFY_SEND_LIMIT{5'000};

/// What the alert command learns of `alert`: QUARSMITH_ALERT_KIND (as
/// to_string gives it), _THRESHOLD and _SHARE (percent), _RESET (UTC, ISO
/// 8601), _SOURCE ("official", "estimate" or "test"), _MESSAGE (alert_text)
/// and, for a run-out, _RUN_OUT (UTC, ISO 8601).
std::vector<std::pair<std::string, std::string>> alert_variables(
    const Alert& alert, const LocalZone& zone, Language language = Language::GERMAN);

/// Whether notify-send can show anything: a display is named (DISPLAY or
/// WAYLAND_DISPLAY not empty).
bool desktop_display_present(const Environment& env);

/// Starts the helper programs of alerts and keeps them until they end.
class AlertPrograms {
 public:
  /// The alert command and its time limit from `settings`; the messages in
  /// `language`.
  explicit AlertPrograms(const AlertSettings& settings, Language language = Language::GERMAN);

  /// Whether an alert command is set.
  bool has_command() const { return !command_.empty(); }

  /// Starts the alert command for `alert`, when there is one, with this
  /// process's environment and alert_variables. Gives a failure to start.
  std::vector<std::string> run_command(const Alert& alert, const LocalZone& zone);

  /// Starts notify-send for `alert` when `env`'s PATH has it and a display is
  /// present; `started`, when given, learns whether it was. Gives a failure
  /// to start.
  std::vector<std::string> notify_desktop(const Alert& alert, const LocalZone& zone,
                                          const Environment& env, bool* started = nullptr);

  /// Ends of those started (ChildProcesses::poll), never waiting.
  std::vector<std::string> poll() { return children_.poll(); }
  /// Waits for every one, each at most until its limit.
  std::vector<std::string> wait_all() { return children_.wait_all(); }

 private:
  std::vector<std::string> command_;
  std::chrono::milliseconds command_limit_;
  Language language_;
  ChildProcesses children_;
};

}  // namespace quarsmith
