#include "core/settings/setting_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "utils/text.h"

namespace quarsmith {

namespace {

enum class Kind { FLAG, NUMBER, WHOLE_NUMBER, TEXT, CHOICE };

struct Rule {
  std::string_view section;
  std::string_view key;
  Kind kind;
  std::vector<std::string_view> choices = {};
};

// The plan has no rule here: the plans are known only to plan detection,
// which warns about a name that is none of them. Nor has the export's format:
// an export in a format it cannot write fails, naming it.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> table = {
      {"general", "refresh_rate", Kind::NUMBER},
      {"general", "theme", Kind::CHOICE, {"cyberpunk", "matrix", "minimal"}},
      {"general", "language", Kind::CHOICE, {"de", "en", "auto"}},
      {"general", "show_logo", Kind::FLAG},
      {"general", "use_neon_effects", Kind::FLAG},
      {"general", "auto_save_sessions", Kind::FLAG},
      {"limits", "daily_budget", Kind::NUMBER},
      {"limits", "weekly_budget", Kind::NUMBER},
      {"limits", "monthly_budget", Kind::NUMBER},
      {"limits", "warning_threshold", Kind::NUMBER},
      {"display", "compact_mode", Kind::FLAG},
      {"display", "show_cost", Kind::FLAG},
      {"display", "show_projections", Kind::FLAG},
      {"display", "time_format", Kind::CHOICE, {"24h", "12h"}},
      {"display", "number_format", Kind::CHOICE, {"comma", "plain"}},
      {"export", "auto_export", Kind::FLAG},
      {"export", "export_path", Kind::TEXT},
      {"export", "include_raw_data", Kind::FLAG},
      {"advanced", "session_hours", Kind::WHOLE_NUMBER},
      {"advanced", "lookback_hours", Kind::WHOLE_NUMBER},
      {"advanced", "cache_timeout", Kind::WHOLE_NUMBER},
      {"advanced", "debug_mode", Kind::FLAG},
      {"advanced", "pause_threshold_minutes", Kind::WHOLE_NUMBER},
  };
  return table;
}

template <typename Value>
const Value* find_key(const std::vector<std::pair<std::string, Value>>& items,
                      std::string_view key) {
  const auto it = std::find_if(items.begin(), items.end(),
                               [key](const auto& item) { return item.first == key; });
  return it == items.end() ? nullptr : &it->second;
}

std::string quoted_list(const std::vector<std::string_view>& choices) {
  std::string list;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    list += (i == 0                    ? ""
             : i + 1 == choices.size() ? " and "
                                       : ", ") +
            fmt::format("\"{}\"", choices[i]);
  }
  return list;
}

// Why `value` breaks `rule` ("must be a number"), or nothing when it keeps it.
std::optional<std::string> broken(const Rule& rule, const ConfigValue& value) {
  switch (rule.kind) {
    case Kind::FLAG:
      if (std::holds_alternative<bool>(value)) return std::nullopt;
      return "must be true or false";
    case Kind::NUMBER:
      if (std::holds_alternative<std::int64_t>(value) || std::holds_alternative<double>(value)) {
        return std::nullopt;
      }
      return "must be a number";
    case Kind::WHOLE_NUMBER: {
      const std::optional<std::int64_t> number = as_integer(value);
      if (number && *number >= std::numeric_limits<int>::min() &&
          *number <= std::numeric_limits<int>::max()) {
        return std::nullopt;
      }
      return "must be a whole number";
    }
    case Kind::TEXT:
      if (std::holds_alternative<std::string>(value)) return std::nullopt;
      return "must be a text";
    case Kind::CHOICE:
      break;
  }
  if (const std::optional<std::string> text = as_text(value)) {
    if (std::find(rule.choices.begin(), rule.choices.end(), *text) != rule.choices.end()) {
      return std::nullopt;
    }
  }
  return "is none of " + quoted_list(rule.choices);
}

}  // namespace

std::vector<RefusedSetting> refused_settings(const ConfigTable& settings) {
  std::vector<RefusedSetting> refused;
  for (const Rule& rule : rules()) {
    const ConfigTopLevel* stored = find_key(settings, rule.section);
    const auto* section = stored ? std::get_if<ConfigSection>(stored) : nullptr;
    const ConfigValue* value = section ? find_key(*section, rule.key) : nullptr;
    // Absent: the default holds, and keys without one mean "not set".
    if (value == nullptr || std::holds_alternative<std::monostate>(*value)) continue;
    const std::optional<std::string> why = broken(rule, *value);
    if (!why) continue;
    const ConfigTopLevel* defaults = find_key(config_defaults(), rule.section);
    const ConfigValue& fallback = *find_key(std::get<ConfigSection>(*defaults), rule.key);
    const std::string used = std::holds_alternative<std::monostate>(fallback)
                                 ? std::string("no value")
                                 : to_toml_text(fallback);
    refused.push_back({std::string(rule.section), std::string(rule.key),
                       fmt::format("⚠️  Setting {} = {} {}; using {}", rule.key,
                                   show_control_characters(to_toml_text(*value)), *why, used)});
  }
  return refused;
}

}  // namespace quarsmith
