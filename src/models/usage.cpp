/*
 * Sorts model names into a fixed set of classes and prices token counts from one constant table.
 * from_string lowercases the name and runs its substring tests in order, the first hit deciding;
 * the id it returns is the index of the table row that the getters read. The UsageEntry methods
 * combine a record's input and output counters with those getters, so cache tokens change neither
 * result.
 */
#include "models/usage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "models/ascii.h"

namespace quarsmith {

namespace {

struct ModelInfo {
  std::string_view value;
  std::string_view display_name;
  double weight;
  double input_price;
  double output_price;
};

// Indexed by ModelType::Id. UNKNOWN is priced as Sonnet 4.
constexpr std::array<ModelInfo, 7> kModels{{
    {"claude-opus-4", "CLAUDE OPUS 4", 5.0, 15.0, 75.0},
    {"claude-sonnet-4", "CLAUDE SONNET 4", 1.0, 3.0, 15.0},
    {"claude-haiku-4", "CLAUDE HAIKU 4", 0.2, 0.25, 1.25},
    {"claude-3-opus", "CLAUDE-3-OPUS", 5.0, 15.0, 75.0},
    {"claude-3-sonnet", "CLAUDE-3-SONNET", 1.0, 3.0, 15.0},
    {"claude-3-haiku", "CLAUDE-3-HAIKU", 0.2, 0.25, 1.25},
    {"unknown", "UNKNOWN MODEL", 1.0, 3.0, 15.0},
}};

// The lookup has no bounds check: a new enumerator needs its row at the same position, or the read
// goes past the end.
const ModelInfo& info(ModelType model) {
  return kModels[model.id()];
}

}  // namespace

ModelType ModelType::from_string(std::string_view model_name) {
  const std::string name = ascii_lower(model_name);
  const auto has = [&name](std::string_view text) { return name.find(text) != std::string::npos; };
  const bool four = has("4");

  // The loose "family word plus a 4 anywhere" tests come first on purpose: a
  // dated 3-series name (claude-3-opus-20240229) falls into the 4-series.
  if (has("opus-4") || (has("opus") && four)) return OPUS_4;
  if (has("sonnet-4") || (has("sonnet") && four)) return SONNET_4;
  if (has("haiku-4") || (has("haiku") && four)) return HAIKU_4;
  // These tests see only names without a 4. They must stand before the bare family tests, which
  // would turn "claude-3-opus" into OPUS_4.
  if (has("claude-3-opus")) return OPUS_3;
  if (has("claude-3-sonnet")) return SONNET_3;
  if (has("claude-3-haiku")) return HAIKU_3;
  // "claude-3-5-sonnet" does not contain "claude-3-sonnet", so it ends in this group as SONNET_4.
  if (has("opus")) return OPUS_4;
  if (has("sonnet")) return SONNET_4;
  if (has("haiku")) return HAIKU_4;
  return UNKNOWN;
}

double ModelType::weight() const {
  return info(*this).weight;
}
std::string_view ModelType::display_name() const {
  return info(*this).display_name;
}
std::string_view ModelType::value() const {
  return info(*this).value;
}
std::string_view ModelType::short_name() const {
  std::string_view name = value();
  // Every name but "unknown" carries the family prefix.
  if (name.starts_with("claude-")) name.remove_prefix(7);
  return name;
}
double ModelType::input_price() const {
  return info(*this).input_price;
}
double ModelType::output_price() const {
  return info(*this).output_price;
}

double UsageEntry::weighted_tokens() const {
  return static_cast<double>(tokens.total_active_tokens()) * model.weight();
}

// Divides before it multiplies; another order can change the last bits of the double, which the
// tests compare exactly.
double UsageEntry::calculate_cost() const {
  const double input = static_cast<double>(tokens.input_tokens) / 1'000'000.0 * model.input_price();
  const double output =
      static_cast<double>(tokens.output_tokens) / 1'000'000.0 * model.output_price();
  return input + output;
}

}  // namespace quarsmith
