#include "core/settings/alert_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace quarsmith {

namespace {

const ConfigValue* limits_value(const Config& config, std::string_view key) {
  for (const auto& [name, entry] : config.settings()) {
    if (name != "limits") continue;
    const auto* section = std::get_if<ConfigSection>(&entry);
    if (section == nullptr) return nullptr;
    for (const auto& [item, value] : *section) {
      if (item == key) return &value;
    }
  }
  return nullptr;
}

std::optional<double> as_number(const ConfigValue& value) {
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return static_cast<double>(*whole);
  if (const auto* real = std::get_if<double>(&value)) return *real;
  return std::nullopt;
}

std::optional<double> as_number(const toml::node& node) {
  if (const auto* whole = node.as_integer()) return static_cast<double>(whole->get());
  if (const auto* real = node.as_floating_point()) return real->get();
  return std::nullopt;
}

void warn(std::vector<std::string>* warnings, std::string_view key, const ConfigValue& value,
          std::string_view wanted) {
  if (warnings == nullptr) return;
  warnings->push_back(
      fmt::format("⚠️  limits.{} = {} is not {}; ignored", key, to_toml_text(value), wanted));
}

// A budget of 0 or none means no budget, as the settings file has always
// written it.
// Keys with a default come through Config::get, which has already warned
// about a value of the wrong kind and gives the default for it.
std::optional<double> budget(const Config& config, std::string_view key,
                             std::vector<std::string>* warnings) {
  const ConfigValue* value = &config.get(key, "limits");
  if (is_empty(*value)) return std::nullopt;
  const std::optional<double> number = as_number(*value);
  if (!number || !(*number > 0) || !std::isfinite(*number)) {
    warn(warnings, key, *value, "a number of tokens above 0");
    return std::nullopt;
  }
  return number;
}

std::optional<std::vector<double>> threshold_list(const ConfigValue& value) {
  const auto* other = std::get_if<OtherTomlValue>(&value);
  const toml::array* array = other != nullptr ? other->node->as_array() : nullptr;
  if (array == nullptr || array->empty()) return std::nullopt;
  std::vector<double> thresholds;
  for (const toml::node& item : *array) {
    const std::optional<double> number = as_number(item);
    const std::optional<double> percent = number ? threshold_percent(*number) : std::nullopt;
    if (!percent) return std::nullopt;
    thresholds.push_back(*percent);
  }
  return thresholds;
}

// Either a list of words, taken as they are, or one text split at blanks:
// no shell ever sees it, so quotes and $ mean nothing.
std::optional<std::vector<std::string>> command_words(const ConfigValue& value) {
  std::vector<std::string> words;
  if (const auto* text = std::get_if<std::string>(&value)) {
    std::string word;
    for (const char c : *text + ' ') {
      if (c == ' ' || c == '\t') {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
      } else {
        word += c;
      }
    }
    return words;
  }
  const auto* other = std::get_if<OtherTomlValue>(&value);
  const toml::array* array = other != nullptr ? other->node->as_array() : nullptr;
  if (array == nullptr) return std::nullopt;
  for (const toml::node& item : *array) {
    const auto* word = item.as_string();
    if (word == nullptr) return std::nullopt;
    words.push_back(word->get());
  }
  if (!words.empty() && words.front().empty()) return std::nullopt;
  return words;
}

}  // namespace

std::optional<double> threshold_percent(double value) {
  if (!(value > 0) || !std::isfinite(value)) return std::nullopt;
  return value <= 1.0 ? value * 100.0 : value;
}

AlertSettings alert_settings(const Config& config, std::vector<std::string>* warnings) {
  AlertSettings settings;
  if (const ConfigValue* value = limits_value(config, "alerts")) {
    if (const auto* on = std::get_if<bool>(value)) {
      settings.enabled = *on;
    } else if (!std::holds_alternative<std::monostate>(*value)) {
      warn(warnings, "alerts", *value, "true or false");
    }
  }
  if (const ConfigValue* value = &config.warning_threshold()) {
    const std::optional<double> number = as_number(*value);
    const std::optional<double> percent = number ? threshold_percent(*number) : std::nullopt;
    if (percent) {
      settings.thresholds[1] = *percent;
    } else if (!std::holds_alternative<std::monostate>(*value)) {
      warn(warnings, "warning_threshold", *value, "a share above 0");
    }
  }
  if (const ConfigValue* value = limits_value(config, "alert_thresholds")) {
    if (std::optional<std::vector<double>> list = threshold_list(*value)) {
      settings.thresholds = std::move(*list);
    } else if (!std::holds_alternative<std::monostate>(*value)) {
      warn(warnings, "alert_thresholds", *value, "a list of shares above 0");
    }
  }
  std::sort(settings.thresholds.begin(), settings.thresholds.end());
  settings.thresholds.erase(std::unique(settings.thresholds.begin(), settings.thresholds.end()),
                            settings.thresholds.end());
  settings.daily_budget = budget(config, "daily_budget", warnings);
  settings.weekly_budget = budget(config, "weekly_budget", warnings);
  if (const ConfigValue* value = limits_value(config, "alert_command")) {
    if (std::optional<std::vector<std::string>> words = command_words(*value)) {
      settings.command = std::move(*words);
    } else if (!std::holds_alternative<std::monostate>(*value)) {
      warn(warnings, "alert_command", *value, "a command (a text or a list of words)");
    }
  }
  if (const ConfigValue* value = limits_value(config, "alert_command_timeout")) {
    const std::optional<double> seconds = as_number(*value);
    // Up to an hour: the limit is there to keep a hung command from living on.
    if (seconds && *seconds > 0 && *seconds <= 3600) {
      settings.command_seconds = *seconds;
    } else if (!std::holds_alternative<std::monostate>(*value)) {
      warn(warnings, "alert_command_timeout", *value, "a number of seconds from 0 to 3600");
    }
  }
  return settings;
}

}  // namespace quarsmith
