#pragma once

// One value of the settings file as TOML gave it, before it is read into its
// type: what the file holds, what "not configured" means, how it is written.

#include <toml++/toml.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarsmith {

/// A TOML value the program never reads itself (array, date, time, nested
/// table); kept only to be written back.
struct OtherTomlValue {
  std::shared_ptr<const toml::node> node;
  friend bool operator==(const OtherTomlValue& a, const OtherTomlValue& b);
};

/// One setting as the file gave it: absent, or a TOML value, unvalidated.
using ConfigValue =
    std::variant<std::monostate, std::int64_t, double, bool, std::string, OtherTomlValue>;

/// Keys of one section in their order.
using ConfigSection = std::vector<std::pair<std::string, ConfigValue>>;
/// A first-level entry: normally a section, but the file may give a plain value.
using ConfigTopLevel = std::variant<ConfigSection, ConfigValue>;
/// Sections in their order.
using ConfigTable = std::vector<std::pair<std::string, ConfigTopLevel>>;

/// Python-style truthiness used for "not configured": absent, false, 0, 0.0
/// and the empty text are empty.
bool is_empty(const ConfigValue& value);
/// The value when it is a whole number (booleans are not).
std::optional<std::int64_t> as_integer(const ConfigValue& value);
/// The value when it is a text.
std::optional<std::string> as_text(const ConfigValue& value);
/// The value as TOML would write it (texts quoted), for messages.
std::string to_toml_text(const ConfigValue& value);
/// `text` as a TOML basic string, quotes and escapes included.
std::string quote_toml_basic(std::string_view text);

}  // namespace quarsmith
