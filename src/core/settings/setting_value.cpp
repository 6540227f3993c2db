#include "core/settings/setting_value.h"

#include <fmt/format.h>

#include <sstream>
#include <type_traits>

#include "utils/numbers.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

std::string format_other(const toml::node& node) {
  std::ostringstream out;
  if (const auto* table = node.as_table()) {
    toml::table inline_copy = *table;
    inline_copy.is_inline(true);
    out << toml::toml_formatter{inline_copy};
  } else if (const auto* array = node.as_array()) {
    out << toml::toml_formatter{*array};
  } else {
    node.visit([&out](const auto& concrete) { out << concrete; });
  }
  return out.str();
}

}  // namespace

// The short escapes are JSON's too; the rest is TOML's own: a basic string
// may not hold DEL either, and the settings file has always written these
// escapes in upper-case hex, so they are not shared with the export.
std::string quote_toml_basic(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (const std::string_view escape = short_escape(c); !escape.empty()) {
      out += escape;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool operator==(const OtherTomlValue& a, const OtherTomlValue& b) {
  return a.node == b.node || (a.node && b.node && format_other(*a.node) == format_other(*b.node));
}

bool is_empty(const ConfigValue& value) {
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return true;
        if constexpr (std::is_same_v<T, std::string>) return v.empty();
        if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) return v == 0;
        if constexpr (std::is_same_v<T, bool>) return !v;
        if constexpr (std::is_same_v<T, OtherTomlValue>) {
          const auto* array = v.node->as_array();
          const auto* table = v.node->as_table();
          return (array && array->empty()) || (table && table->empty());
        }
        return false;
      },
      value);
}

std::optional<std::int64_t> as_integer(const ConfigValue& value) {
  if (const auto* v = std::get_if<std::int64_t>(&value)) return *v;
  return std::nullopt;
}

std::optional<std::string> as_text(const ConfigValue& value) {
  if (const auto* v = std::get_if<std::string>(&value)) return *v;
  return std::nullopt;
}

std::string to_toml_text(const ConfigValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return "";
        if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
        if constexpr (std::is_same_v<T, double>) return format_shortest(v);
        if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        if constexpr (std::is_same_v<T, std::string>) return quote_toml_basic(v);
        if constexpr (std::is_same_v<T, OtherTomlValue>) return format_other(*v.node);
      },
      value);
}

}  // namespace quarsmith
