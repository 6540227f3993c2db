#include "core/settings/setting_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/settings/settings.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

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

// Why `value` breaks the rule of `key` ("must be a number"), or nothing when
// it keeps it. Stricter than reading the key: a flag must be a boolean, and a
// key with choices must name one of them.
std::optional<std::string> broken(const SettingKey& key, const ConfigValue& value) {
  if (!key.choices.empty()) {
    const std::optional<std::string> text = as_text(value);
    if (text && std::find(key.choices.begin(), key.choices.end(), *text) != key.choices.end()) {
      return std::nullopt;
    }
    return "is none of " + quoted_list(key.choices);
  }
  switch (key.kind) {
    case SettingKind::FLAG:
      if (std::holds_alternative<bool>(value)) return std::nullopt;
      return "must be true or false";
    case SettingKind::NUMBER:
      if (std::holds_alternative<std::int64_t>(value) || std::holds_alternative<double>(value)) {
        return std::nullopt;
      }
      return "must be a number";
    case SettingKind::WHOLE_NUMBER: {
      const std::optional<std::int64_t> number = as_integer(value);
      if (number && *number >= std::numeric_limits<int>::min() &&
          *number <= std::numeric_limits<int>::max()) {
        return std::nullopt;
      }
      return "must be a whole number";
    }
    case SettingKind::TEXT:
    case SettingKind::PATH:
      if (std::holds_alternative<std::string>(value)) return std::nullopt;
      return "must be a text";
    case SettingKind::THEME:
    case SettingKind::PLAN:
      break;
  }
  // A theme is judged by its choices; a plan takes any value.
  return std::nullopt;
}

}  // namespace

std::vector<RefusedSetting> refused_settings(const ConfigTable& settings) {
  std::vector<RefusedSetting> refused;
  for (const SettingKey& key : setting_keys()) {
    if (!key.checked) continue;
    const ConfigTopLevel* stored = find_key(settings, key.section);
    const auto* section = stored ? std::get_if<ConfigSection>(stored) : nullptr;
    const ConfigValue* value = section ? find_key(*section, key.name) : nullptr;
    // Absent: the default holds, and keys without one mean "not set".
    if (value == nullptr || std::holds_alternative<std::monostate>(*value)) continue;
    const std::optional<std::string> why = broken(key, *value);
    if (!why) continue;
    const std::string used = std::holds_alternative<std::monostate>(key.fallback)
                                 ? std::string("no value")
                                 : to_toml_text(key.fallback);
    refused.push_back({std::string(key.section), std::string(key.name),
                       fmt::format("⚠️  Setting {} = {} {}; using {}", key.name,
                                   show_control_characters(to_toml_text(*value)), *why, used)});
  }
  return refused;
}

}  // namespace quarsmith
