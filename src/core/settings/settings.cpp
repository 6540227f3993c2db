#include "core/settings/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

namespace quarsmith {

namespace {

constexpr std::array<Theme, 3> kThemes{Theme::CYBERPUNK, Theme::MATRIX, Theme::MINIMAL};

std::vector<SettingKey> build_keys() {
  using std::string;
  using K = SettingKind;
  const ConfigValue absent;
  return {
      {"general", "refresh_rate", K::NUMBER, std::int64_t{3}},
      {"general", "theme", K::THEME, string("cyberpunk"), true, {"cyberpunk", "matrix", "minimal"}},
      {"general", "language", K::TEXT, string("de"), true, {"de", "en", "auto"}},
      {"general", "show_logo", K::FLAG, true},
      {"general", "use_neon_effects", K::FLAG, true, false},
      {"general", "auto_save_sessions", K::FLAG, false, false},
      // The plans are known only to plan detection, which warns about a name
      // that is none of them.
      {"general", "claude_plan", K::PLAN, absent, true, {}, false},
      // Absent reads as on, so "using no value" would mislead; and any value
      // it holds says on or off.
      {"general", "history", K::FLAG, absent, true, {}, false},
      {"limits", "daily_budget", K::NUMBER, absent, false},
      {"limits", "weekly_budget", K::NUMBER, absent, false},
      {"limits", "monthly_budget", K::NUMBER, absent, false},
      {"limits", "warning_threshold", K::NUMBER, 0.8, false},
      {"display", "compact_mode", K::FLAG, false},
      {"display", "show_cost", K::FLAG, true, false},
      {"display", "show_projections", K::FLAG, true, false},
      {"display", "time_format", K::TEXT, string("24h"), false, {"24h", "12h"}},
      {"display", "number_format", K::TEXT, string("comma"), false, {"comma", "plain"}},
      // An export in a format it cannot write fails, naming it.
      {"export", "format", K::TEXT, string("json"), true, {}, false},
      {"export", "auto_export", K::FLAG, false, false},
      {"export", "export_path", K::PATH, absent},
      {"export", "include_raw_data", K::FLAG, false, false},
      {"advanced", "session_hours", K::WHOLE_NUMBER, std::int64_t{STANDARD_SESSION_HOURS}},
      {"advanced", "lookback_hours", K::WHOLE_NUMBER, std::int64_t{1}, false},
      {"advanced", "cache_timeout", K::WHOLE_NUMBER, std::int64_t{60}, false},
      {"advanced", "debug_mode", K::FLAG, false},
      {"advanced", "pause_threshold_minutes", K::WHOLE_NUMBER, std::int64_t{10}},
  };
}

template <typename Value>
const Value* find_key(const std::vector<std::pair<std::string, Value>>& items,
                      std::string_view key) {
  const auto it = std::find_if(items.begin(), items.end(),
                               [key](const auto& item) { return item.first == key; });
  return it == items.end() ? nullptr : &it->second;
}

const SettingKey& key_of(std::string_view section, std::string_view name) {
  const std::vector<SettingKey>& keys = setting_keys();
  return *std::find_if(keys.begin(), keys.end(), [&](const SettingKey& key) {
    return key.section == section && key.name == name;
  });
}

// The key's value in `table`, or its default; the message of a section the
// file made a plain value instead.
std::variant<ConfigValue, std::string> stored_value(const ConfigTable& table,
                                                    const SettingKey& key) {
  const ConfigTopLevel* stored = find_key(table, key.section);
  if (stored == nullptr) return key.fallback;
  const auto* section = std::get_if<ConfigSection>(stored);
  if (section == nullptr) {
    return fmt::format("Settings section '{}' is not a table", key.section);
  }
  const ConfigValue* value = find_key(*section, key.name);
  return value != nullptr ? *value : key.fallback;
}

// The key of `table` read by `read`, a function from the value to the typed
// value or a message.
template <typename T, typename Read>
Setting<T> setting(const ConfigTable& table, std::string_view section, std::string_view name,
                   Read read) {
  std::variant<ConfigValue, std::string> value = stored_value(table, key_of(section, name));
  if (auto* message = std::get_if<std::string>(&value)) {
    return Setting<T>::of_broken_section(*message);
  }
  ConfigValue raw = std::get<ConfigValue>(std::move(value));
  SettingRead<T> typed = read(raw);
  return Setting<T>(std::move(raw), std::move(typed));
}

SettingRead<int> read_whole_number(const ConfigValue& value, std::string_view name) {
  const auto number = as_integer(value);
  if (!number || *number < std::numeric_limits<int>::min() ||
      *number > std::numeric_limits<int>::max()) {
    return SettingError{
        fmt::format("Setting {} must be a whole number, not {}", name, to_toml_text(value))};
  }
  return static_cast<int>(*number);
}

std::optional<double> as_number(const ConfigValue& value) {
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return static_cast<double>(*whole);
  if (const auto* real = std::get_if<double>(&value)) return *real;
  return std::nullopt;
}

// A number below zero (or not a number at all): no length to sleep.
bool is_negative_number(const ConfigValue& value) {
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return *whole < 0;
  if (const auto* real = std::get_if<double>(&value)) return !(*real >= 0);
  return false;
}

SettingRead<double> read_refresh_seconds(const ConfigValue& value) {
  const std::optional<double> seconds = as_number(value);
  if (!seconds) {
    return SettingError{fmt::format("refresh_rate must be a number, not {}", to_toml_text(value))};
  }
  if (!(*seconds >= 0)) return SettingError{"sleep length must be non-negative"};
  return *seconds;
}

// Readers by kind, for the keys whose value has no rule of its own.
auto flag() {
  return [](const ConfigValue& value) -> SettingRead<bool> { return !is_empty(value); };
}

auto whole_number(std::string_view name) {
  return [name](const ConfigValue& value) { return read_whole_number(value, name); };
}

auto number(std::string_view name) {
  return [name](const ConfigValue& value) -> SettingRead<double> {
    if (const std::optional<double> read = as_number(value)) return *read;
    return SettingError{
        fmt::format("Setting {} must be a number, not {}", name, to_toml_text(value))};
  };
}

auto optional_number(std::string_view name) {
  return [name](const ConfigValue& value) -> SettingRead<std::optional<double>> {
    if (std::holds_alternative<std::monostate>(value)) return std::optional<double>();
    if (const std::optional<double> read = as_number(value)) return read;
    return SettingError{
        fmt::format("Setting {} must be a number, not {}", name, to_toml_text(value))};
  };
}

auto text(std::string_view name) {
  return [name](const ConfigValue& value) -> SettingRead<std::string> {
    if (std::optional<std::string> read = as_text(value)) return std::move(*read);
    return SettingError{
        fmt::format("Setting {} must be a text, not {}", name, to_toml_text(value))};
  };
}

}  // namespace

const std::vector<SettingKey>& setting_keys() {
  static const std::vector<SettingKey> keys = build_keys();
  return keys;
}

std::string_view to_string(Theme theme) {
  switch (theme) {
    case Theme::MATRIX:
      return "matrix";
    case Theme::MINIMAL:
      return "minimal";
    case Theme::CYBERPUNK:
      break;
  }
  return "cyberpunk";
}

Theme theme_setting(const ConfigValue& value) {
  if (const auto* name = std::get_if<std::string>(&value)) {
    for (const Theme theme : kThemes) {
      if (*name == to_string(theme)) return theme;
    }
  }
  throw std::runtime_error(fmt::format("Setting theme must be cyberpunk, matrix or minimal, not {}",
                                       to_toml_text(value)));
}

int integer_setting(const ConfigValue& value, std::string_view name) {
  SettingRead<int> read = read_whole_number(value, name);
  if (const auto* error = std::get_if<SettingError>(&read))
    throw std::runtime_error(error->message);
  return std::get<int>(read);
}

double refresh_seconds(const ConfigValue& value) {
  SettingRead<double> read = read_refresh_seconds(value);
  if (const auto* error = std::get_if<SettingError>(&read))
    throw std::runtime_error(error->message);
  return std::get<double>(read);
}

Settings read_settings(const ConfigTable& table) {
  Settings s;
  s.refresh_rate = setting<double>(table, "general", "refresh_rate", [](const ConfigValue& value) {
    return read_refresh_seconds(value);
  });
  // A negative refresh rate stands for the default, as the load warned.
  if (s.refresh_rate.in_a_section() && is_negative_number(s.refresh_rate.raw())) {
    const ConfigValue& fallback = key_of("general", "refresh_rate").fallback;
    s.refresh_rate = Setting<double>(fallback, read_refresh_seconds(fallback));
  }
  s.theme =
      setting<Theme>(table, "general", "theme", [](const ConfigValue& value) -> SettingRead<Theme> {
        try {
          return theme_setting(value);
        } catch (const std::runtime_error& error) {
          return SettingError{error.what()};
        }
      });
  s.language = setting<std::string>(table, "general", "language", text("language"));
  s.show_logo = setting<bool>(table, "general", "show_logo", flag());
  s.use_neon_effects = setting<bool>(table, "general", "use_neon_effects", flag());
  s.auto_save_sessions = setting<bool>(table, "general", "auto_save_sessions", flag());
  s.claude_plan = setting<PlanSetting>(table, "general", "claude_plan",
                                       [](const ConfigValue& value) -> SettingRead<PlanSetting> {
                                         return PlanSetting{!is_empty(value), as_text(value)};
                                       });
  // Absent means on: the archive is kept unless the user turns it off.
  s.history =
      setting<bool>(table, "general", "history", [](const ConfigValue& value) -> SettingRead<bool> {
        return std::holds_alternative<std::monostate>(value) || !is_empty(value);
      });
  s.daily_budget = setting<std::optional<double>>(table, "limits", "daily_budget",
                                                  optional_number("daily_budget"));
  s.weekly_budget = setting<std::optional<double>>(table, "limits", "weekly_budget",
                                                   optional_number("weekly_budget"));
  s.monthly_budget = setting<std::optional<double>>(table, "limits", "monthly_budget",
                                                    optional_number("monthly_budget"));
  s.warning_threshold =
      setting<double>(table, "limits", "warning_threshold", number("warning_threshold"));
  s.compact_mode = setting<bool>(table, "display", "compact_mode", flag());
  s.show_cost = setting<bool>(table, "display", "show_cost", flag());
  s.show_projections = setting<bool>(table, "display", "show_projections", flag());
  s.time_format = setting<std::string>(table, "display", "time_format", text("time_format"));
  s.number_format = setting<std::string>(table, "display", "number_format", text("number_format"));
  s.export_format = setting<std::string>(table, "export", "format",
                                         [](const ConfigValue& value) -> SettingRead<std::string> {
                                           return as_text(value).value_or(to_toml_text(value));
                                         });
  s.auto_export = setting<bool>(table, "export", "auto_export", flag());
  s.export_path = setting<std::optional<std::filesystem::path>>(
      table, "export", "export_path",
      [](const ConfigValue& value) -> SettingRead<std::optional<std::filesystem::path>> {
        if (std::holds_alternative<std::monostate>(value)) {
          return std::optional<std::filesystem::path>();
        }
        if (const auto text = as_text(value)) {
          if (text->empty()) return std::optional<std::filesystem::path>();
          return std::optional<std::filesystem::path>(*text);
        }
        return std::optional<std::filesystem::path>(to_toml_text(value));
      });
  s.include_raw_data = setting<bool>(table, "export", "include_raw_data", flag());
  s.session_hours = setting<int>(table, "advanced", "session_hours", whole_number("session_hours"));
  s.lookback_hours =
      setting<int>(table, "advanced", "lookback_hours", whole_number("lookback_hours"));
  s.cache_timeout = setting<int>(table, "advanced", "cache_timeout", whole_number("cache_timeout"));
  s.debug_mode = setting<bool>(table, "advanced", "debug_mode", flag());
  s.pause_threshold_minutes = setting<int>(table, "advanced", "pause_threshold_minutes",
                                           whole_number("pause_threshold_minutes"));
  return s;
}

}  // namespace quarsmith
