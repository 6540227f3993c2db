#include "ui/alert_dispatch.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cmath>

#include "ui/alert_view.h"
#include "utils/numbers.h"

namespace quarsmith {

namespace {

std::string iso_utc(UtcTime when) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::floor<std::chrono::seconds>(when));
}

std::string number_text(double value) {
  return format_fixed(value, 1);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> alert_variables(const Alert& alert,
                                                                 const LocalZone& zone,
                                                                 Language language) {
  std::vector<std::pair<std::string, std::string>> variables{
      {"QUARSMITH_ALERT_KIND", std::string(to_string(alert.kind))},
      {"QUARSMITH_ALERT_THRESHOLD", number_text(alert.threshold)},
      {"QUARSMITH_ALERT_SHARE", number_text(alert.share)},
      {"QUARSMITH_ALERT_RESET", iso_utc(alert.reset)},
      {"QUARSMITH_ALERT_SOURCE",
       alert.kind == AlertKind::TEST ? std::string("test") : std::string(to_string(alert.source))},
      {"QUARSMITH_ALERT_MESSAGE", alert_text(alert, zone, language)},
  };
  if (alert.run_out) variables.emplace_back("QUARSMITH_ALERT_RUN_OUT", iso_utc(*alert.run_out));
  return variables;
}

bool desktop_display_present(const Environment& env) {
  const auto named = [&env](std::string_view name) {
    const std::optional<std::string> value = env.get(name);
    return value && !value->empty();
  };
  return named("DISPLAY") || named("WAYLAND_DISPLAY");
}

AlertPrograms::AlertPrograms(const AlertSettings& settings, Language language)
    : command_(settings.command),
      command_limit_(std::chrono::round<std::chrono::milliseconds>(
          std::chrono::duration<double>(settings.command_seconds))),
      language_(language) {}

std::vector<std::string> AlertPrograms::run_command(const Alert& alert, const LocalZone& zone) {
  if (command_.empty()) return {};
  std::optional<std::string> failure =
      children_.start(command_, environment_with(alert_variables(alert, zone, language_)),
                      command_limit_, "alert_command");
  if (failure) return {std::move(*failure)};
  return {};
}

std::vector<std::string> AlertPrograms::notify_desktop(const Alert& alert, const LocalZone& zone,
                                                       const Environment& env, bool* started) {
  if (started != nullptr) *started = false;
  if (!desktop_display_present(env)) return {};
  const std::optional<std::filesystem::path> program = find_program("notify-send", env.get("PATH"));
  if (!program) return {};
  if (started != nullptr) *started = true;
  // "--" first: the message is ours, but a text that begins with a dash
  // must never read as an option.
  std::optional<std::string> failure =
      children_.start({program->string(), "--app-name=quarsmith-monitor", "--",
                       std::string(ALERT_TITLE), alert_text(alert, zone, language_)},
                      environment_with({}), NOTIFY_SEND_LIMIT, "notify-send");
  if (failure) return {std::move(*failure)};
  return {};
}

}  // namespace quarsmith
