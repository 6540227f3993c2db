#include "core/settings/price_settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string_view>

#include "utils/text.h"

namespace quarsmith {

namespace {

// No model costs a million dollars per million tokens; a larger figure is a
// typo, and would make sums meaningless.
constexpr double kLargestPrice = 1'000'000.0;

constexpr std::array<std::string_view, 5> kKeys{"input", "output", "cache_write", "cache_write_1h",
                                                "cache_read"};

std::optional<double> price_of(const toml::node& node) {
  std::optional<double> value;
  if (const auto* whole = node.as_integer()) value = static_cast<double>(whole->get());
  if (const auto* real = node.as_floating_point()) value = real->get();
  // Written so that nan fails too.
  if (value && !(*value >= 0.0 && *value <= kLargestPrice)) value.reset();
  return value;
}

// The entry, or the reason it is refused.
std::optional<PriceSetting> read_entry(const std::string& key, const ConfigValue& value,
                                       std::string& problem) {
  const auto* other = std::get_if<OtherTomlValue>(&value);
  const toml::table* table = other != nullptr ? other->node->as_table() : nullptr;
  if (table == nullptr) {
    problem = "is not a table like { input = 3, output = 15 }";
    return std::nullopt;
  }
  PriceSetting setting{key, 0.0, 0.0, {}, {}, {}};
  std::array<std::optional<double>, kKeys.size()> read;
  for (const auto& [name, node] : *table) {
    const auto* const at = std::find(kKeys.begin(), kKeys.end(), name.str());
    if (at == kKeys.end()) {
      problem = "has an unknown key " + show_control_characters(name.str(), LineBreaks::SHOW);
      return std::nullopt;
    }
    const std::optional<double> number = price_of(node);
    if (!number) {
      problem = std::string(name.str()) + " is not a number from 0 to 1000000";
      return std::nullopt;
    }
    read[static_cast<std::size_t>(at - kKeys.begin())] = number;
  }
  if (!read[0] || !read[1]) {
    problem = "needs both input and output";
    return std::nullopt;
  }
  setting.input = *read[0];
  setting.output = *read[1];
  setting.cache_write = read[2];
  setting.cache_write_1h = read[3];
  setting.cache_read = read[4];
  return setting;
}

}  // namespace

std::vector<PriceSetting> price_settings(const Config& config, std::ostream& warnings) {
  std::vector<PriceSetting> prices;
  const ConfigTable& table = config.settings();
  const auto found = std::find_if(table.begin(), table.end(),
                                  [](const auto& item) { return item.first == "prices"; });
  if (found == table.end()) return prices;
  const auto* section = std::get_if<ConfigSection>(&found->second);
  if (section == nullptr) {
    warnings << "⚠️  Error loading config: prices is not a table; using the built-in prices\n";
    return prices;
  }
  for (const auto& [key, value] : *section) {
    std::string problem;
    if (std::optional<PriceSetting> setting = read_entry(key, value, problem)) {
      prices.push_back(std::move(*setting));
    } else {
      warnings << "⚠️  Error loading config: prices entry \""
               << show_control_characters(key, LineBreaks::SHOW) << "\" " << problem
               << "; the entry is left out\n";
    }
  }
  warnings.flush();
  return prices;
}

}  // namespace quarsmith
